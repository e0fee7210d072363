// The install of the downloaded archive: stop the server, extract, copy, clean up, restart.

#include "BusyGuard.h"
#include "Extraction.h"
#include "FileRouting.h"
#include "FormMain.h"
#include "HourglassCursor.h"
#include "ServiceManagement.h"
#include "SysUtils.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QLabel>
#include <QThread>

#include <string>
#include <system_error>

namespace {

const char* const ServiceName = "Callbook 5 Server";
const char* const ProcessName = "Callbook5Server.exe";

// Keeps the window alive in long steps. Extraction and file copying take it as a callback, and the
// wait for the server calls it directly.
void Pump() {
    QCoreApplication::processEvents();
}

} // namespace

void TfrmMain::btnInstallClick(QObject*) {
    if (RefuseWhileBusy())
        return;
    // Held from the question to the end of the install, since Pump delivers clicks and close
    // requests in between.
    cb5::TBusyGuard busy(FBusy);
    if (ConfirmBox("Are you sure you want to install your repaired database?"))
        InstallDatabase();
}

// The order matters: the server must let go of its files before they are replaced, the copy reads
// what the extraction wrote, and the temp folder goes only once the copy has succeeded. The first
// step that returns false ends the install. A failure up to the copy keeps the temp folder, so the
// archive is still there for another try.
void TfrmMain::InstallDatabase() {
    cb5::HourglassCursor hourglass;
    // Gives the short text to the log and status line and the longer advice to the box. The failed
    // step has already logged the exception's own text.
    auto fail = [this](const char* AText, const char* ABoxText) {
        FActivityLog->AddErrorEntry(AText);
        SetStatus(AText);
        ErrorBox(ABoxText);
    };
    if (!StopServer()) {
        fail("Unable to stop Callbook 5 Server.", "Unable to stop Callbook 5 Server. Please try using Hub "
                                                  "Desk to stop it and then try Install again.");
        return;
    }
    if (!ExtractDatabase()) {
        fail("Unable to extract the database files.",
             "Unable to extract the database files. Please report this to Tarnwell Software Support.");
        return;
    }
    if (!CopyFilesToServerFolders()) {
        fail("Unable to copy the database files.",
             "Unable to copy the database files. Please report this to Tarnwell Software Support.");
        return;
    }
    DeleteTempFolder();
    // The new files are in place by now, so a failed restart is still reported to the user as an
    // installed database, with only the restart left to do.
    if (RestartServer()) {
        FActivityLog->AddLogEntry("Database successfully installed.");
        SetStatus("Your repaired database has been successfully installed.");
        InformationBox("Your repaired database has been successfully installed.");
    } else {
        fail("Unable to restart Callbook 5 Server.",
             "Your repaired database has been successfully installed but we were unable to restart your "
             "Callbook 5 Server.\n\nPlease use Hub Desk to restart it.");
    }
}

bool TfrmMain::StopServer() {
    if (!cb5::IsProcessRunning(ProcessName)) {
        FActivityLog->AddErrorEntry("Callbook 5 Server is already stopped so no need to stop it.");
        return true;
    }
    std::string failure;
    try {
        cb5::StopServiceByName(ServiceName);
        if (WaitUntilServerHasStopped())
            return true;
        failure = "The server did not stop within " + std::to_string(StopWaitMs / 1000) + " seconds.";
    } catch (const std::exception& e) {
        failure = e.what();
    }
    FActivityLog->AddErrorEntry("ERROR E001: Unable to stop Callbook 5 Server. " + failure);
    return false;
}

bool TfrmMain::WaitUntilServerHasStopped() {
    // The stop request returns before the server has let go of its files: copying over them then
    // would replace the database of a running server.
    SetStatus("Stopping Callbook 5 Server.....", true);
    QDeadlineTimer deadline(StopWaitMs);
    for (;;) {
        if (!cb5::IsProcessRunning(ProcessName))
            return true;
        if (deadline.hasExpired())
            return false;
        Pump();
        QThread::msleep(20);
    }
}

// Extraction can fail in two ways, by a result code other than 0 or by an exception. Both put
// their text in failure, so one log entry below serves both.
bool TfrmMain::ExtractDatabase() {
    SetBar(0, FBarTotal);
    SetStatus("Extracting database files.....");
    FActivityLog->AddLogEntry("Extracting database files.....");
    std::string failure;
    try {
        const cb5::TExtractResult result = cb5::ExtractArchive(FDownloadedFilename, FTempFolder, Pump);
        if (result.Code == 0)
            return true;
        failure = result.ErrMessage;
    } catch (const std::exception& e) {
        failure = e.what();
    }
    FActivityLog->AddErrorEntry("ERROR E002: Unable to extract database files. " + failure);
    return false;
}

bool TfrmMain::CopyFilesToServerFolders() {
    cb5::TReplacedFiles replaced;
    try {
        cb5::CreateFolderWithParents(FConfigFolder);
        cb5::CreateFolderWithParents(FDataFolder);
        const std::vector<std::string> files = cb5::ListTopLevelFiles(FTempFolder);
        SetStatus("Copying files.....", true);
        SetBar(0, static_cast<int64_t>(files.size()));
        for (const std::string& file : files) {
            const std::string name = cb5::LocalFileName(file);
            if (cb5::IsConfigurationFile(file)) {
                FActivityLog->AddLogEntry("Copying DBConfig.config.....");
                cb5::ReplaceFileWhole(file, FConfigFolder + cb5::PathDelim + name, Pump, &replaced);
            } else {
                FActivityLog->AddLogEntry("Copying " + file + ".....");
                cb5::ReplaceFileWhole(file, FDataFolder + cb5::PathDelim + name, Pump, &replaced);
            }
            StepBar();
            Pump();
        }
        replaced.Finish(Pump);
        FActivityLog->AddLogEntry("All files copied to server folders.");
        return true;
    } catch (const std::exception& e) {
        replaced.Finish(Pump);
        FActivityLog->AddErrorEntry(std::string("ERROR E004: Unable to copy files to Server folders. ") +
                                    e.what());
        return false;
    }
}

void TfrmMain::DeleteTempFolder() {
    // Freeing gigabytes of blocks takes seconds: the delete runs off the window's thread.
    const std::error_code ec = cb5::RemoveFolderTree(FTempFolder, Pump);
    if (ec)
        FActivityLog->AddErrorEntry("Error E005: Unable to delete temporary folder. " + ec.message());
}

// True means that nothing is left to start, which includes a computer without the service and a
// server that is already running. Only a failed start request gives false.
bool TfrmMain::RestartServer() {
    SetStatus("Restarting Callbook 5 Server.....", true);
    if (!cb5::ServiceExists(ServiceName))
        return true;
    if (cb5::IsProcessRunning(ProcessName)) {
        FActivityLog->AddLogEntry("Service is already running.");
        return true;
    }
    try {
        cb5::StartServiceByName(ServiceName);
    } catch (const std::exception& e) {
        FActivityLog->AddErrorEntry(std::string("Error E003: Unable to restart server. ") + e.what());
        return false;
    }
    FActivityLog->AddLogEntry("Service has been restarted.");
    return true;
}
