// The download of the repaired archive by its repair code.

#include "BusyGuard.h"
#include "CommonMethods.h"
#include "FileRouting.h"
#include "FormMain.h"
#include "HourglassCursor.h"
#include "SupportSettings.h"
#include "SysUtils.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>

namespace {

// A clash with an existing folder draws new letters; this many tries is far beyond any real clash.
constexpr int TempFolderAttempts = 50;

} // namespace

// The checks run from cheap to final: an empty code, then a code with forbidden characters, then
// the user's yes. Only after all three does DownloadDatabase start.
void TfrmMain::btnDownloadClick(QObject*) {
    if (RefuseWhileBusy())
        return;
    // Set after the refusal check, which would otherwise be stopped by this click's own flag. It
    // is held through the whole download, because FTPProgress lets waiting clicks run in the
    // middle of a transfer.
    cb5::TBusyGuard busy(FBusy);
    if (edtRepairCode->text().isEmpty()) {
        edtRepairCode->setFocus();
        ErrorBox("Please enter your Repair Code.");
        return;
    }
    // FTP commands are lines of text, so a line break inside the code would end the command early
    // and turn the rest into another one.
    if (cb5::HoldsLineBreakOrNul(edtRepairCode->text().toStdString())) {
        edtRepairCode->setFocus();
        ErrorBox("The Repair Code must not hold line breaks or null characters. Please check the Repair Code "
                 "and try again.");
        return;
    }
    if (!ConfirmBox("Are you sure you want to download your repaired database?"))
        return;
    // The code is the archive's base name: "AB12" asks the server for "AB12.zip".
    DownloadDatabase(edtRepairCode->text().toStdString() + ".zip");
}

// Unreadable settings are reported here and end the download. Other exceptions from the try block
// close the connection and go on to the caller.
void TfrmMain::DownloadDatabase(const std::string& ARemoteName) {
    cb5::HourglassCursor hourglass;
    SetStatus("Connecting to repair server.....");
    FActivityLog->AddLogEntry("Connecting to repair server.....");
    SetBar(0, FBarTotal);

    // Shared by each way out of the try block. Active() is asked first because a settings error
    // arrives here before Open was called.
    auto closeConnection = [this] {
        if (FTP.Active())
            FTP.Close();
        FTP.Password.clear();
    };
    try {
        cb5::TSupportSettings settings;
        std::string server, userName, password;
        try {
            settings = cb5::LoadSupportSettings(false);
            // Deciphered into locals first, so a failure at the second or third value leaves the
            // FTP server and user name as they were.
            server = settings.Decipher(settings.Server, "Server");
            userName = settings.Decipher(settings.UserName, "UserName");
            password = settings.Decipher(settings.Password, "Password");
        } catch (const cb5::ESupportSettingsError& e) {
            FActivityLog->AddErrorEntry("Unable to read the connection settings. " + e.Message());
            ErrorBox(QString::fromStdString("Unable to read the connection settings of the repair server. " +
                                            e.Message() +
                                            " Please report this to Tarnwell Software Support."));
            closeConnection();
            return;
        }
        FTP.Server = server;
        FTP.Port = settings.Port;
        FTP.UserName = userName;
        FTP.Password = password;
        FTP.PassiveMode = true;
        FTP.Open();

        if (!FTP.FileExists(ARemoteName)) {
            FActivityLog->AddErrorEntry("Unable to locate repaired database on server.");
            ErrorBox(
                "Unable to locate repaired database on server. Please check the Repair Code and try again.");
        } else {
            // Both paths are fields because the install, started later by another click, extracts
            // this archive into this same folder.
            FTempFolder = CreateTempFolder();
            FActivityLog->AddLogEntry("Created temp folder: " + FTempFolder);
            FDownloadedFilename = FTempFolder + cb5::PathDelim + cb5::LocalFileName(ARemoteName);
            SetStatus("Downloading repaired database.....");
            FActivityLog->AddLogEntry("Downloading " + ARemoteName + ".....");
            FTP.GetFile(ARemoteName, FDownloadedFilename);
            SetStatus("Your repaired database has been downloaded.", true);
            FActivityLog->AddLogEntry("Repaired database has been downloaded.");
            InformationBox("Your repaired database has been downloaded and is ready to be installed.");
            // GetFile reports failure by an exception, which skips this line, so a failed transfer
            // does not enable Install.
            btnInstall->setEnabled(true);
        }
    } catch (...) {
        closeConnection();
        throw;
    }
    closeConnection();
}

std::string TfrmMain::CreateTempFolder() {
    const std::string base = cb5::IncludeTrailingPathDelimiter(cb5::GetTempFolderPath());
    for (int attempt = 0; attempt < TempFolderAttempts; ++attempt) {
        const std::string path = base + cb5::GetRandomLetters(16);
        FActivityLog->AddLogEntry("Creating temporary folder: " + path + ".....");
        // A name that is already taken draws new letters, up to 50 times. After that the exception
        // below ends the download, and DownloadDatabase closes the connection on its way out.
        if (cb5::CreateFolderExclusive(path) != cb5::TFolderCreation::AlreadyExists)
            return path;
    }
    // Never hand out a folder that someone else made.
    throw cb5::Exception("Unable to create a new temporary folder in \"" + base + "\".");
}

void TfrmMain::FTPOpen(QObject*) {
    FActivityLog->AddLogEntry("Established connection with repair server.");
}

void TfrmMain::FTPClose(QObject*) {}

void TfrmMain::FTPProgress(QObject*, int64_t ABytesProceed, int64_t ATotalBytes) {
    SetBar(ABytesProceed, ATotalBytes);
    // Lets the window repaint during the transfer. Clicks delivered here find FBusy set and are
    // refused.
    QCoreApplication::processEvents();
}
