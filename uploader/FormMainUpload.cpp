// The upload and notification steps of the wizard.

#include "FormMain.h"

#include "BusyIndicator.h"
#include "FileIO.h"
#include "HourglassCursor.h"
#include "MessageBoxes.h"
#include "ScaledProgress.h"
#include "SupportSettings.h"
#include "UploadSteps.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>

namespace {

void ShowErrorBox(QWidget* parent, const std::string& text) {
    cb5::ShowMessageBox(parent, QMessageBox::Critical, QObject::tr("Error"), QString::fromStdString(text));
}

// The task dialogs: warning icon, title, instruction as the text, content as the informative text.
void ShowTaskDialog(QWidget* parent, const char* name, const QString& title, const QString& instruction,
                    const QString& content, bool richContent) {
    QMessageBox box(QMessageBox::Warning, title, instruction, QMessageBox::Ok, parent);
    box.setObjectName(name);
    box.setTextFormat(Qt::PlainText);
    box.setInformativeText(content);
    if (auto* label = box.findChild<QLabel*>("qt_msgbox_informativelabel")) {
        label->setTextFormat(richContent ? Qt::RichText : Qt::PlainText);
        label->setOpenExternalLinks(richContent);
        if (richContent)
            label->setTextInteractionFlags(Qt::TextBrowserInteraction);
    }
    cb5::FitMessageBox(box);
    box.exec();
}

// Whatever ends the upload, the archive is released, the connection closed and the cursor restored,
// in that order.
class TUploadClosing {
public:
    TUploadClosing(std::ifstream& stream, cb5::TFtpClient& ftp,
                   std::optional<cb5::HourglassCursor>& hourglass)
        : FStream(stream), FFtp(ftp), FHourglass(hourglass) {}
    // Runs on a plain return as well as during unwinding, where a second exception leaving the
    // destructor would end the program.
    ~TUploadClosing() {
        FStream.close();
        try {
            FFtp.Close();
        } catch (...) {
            // The connection is going away either way; its error must not hide the step's own.
        }
        FHourglass.reset();
    }
    TUploadClosing(const TUploadClosing&) = delete;
    TUploadClosing& operator=(const TUploadClosing&) = delete;

private:
    std::ifstream& FStream;
    cb5::TFtpClient& FFtp;
    std::optional<cb5::HourglassCursor>& FHourglass;
};

} // namespace

void TfrmMain::FTPTimerTimer() {
    UploadDatabase();
}

// Runs the whole upload in one call. A settings error or a failed connection shows a box and
// returns, an archive that cannot be opened throws to the caller, and an error during the transfer
// is reported here and leads back to tabWelcome.
void TfrmMain::UploadDatabase() {
    // An optional, so that the cursor can be restored early, before an error box opens.
    std::optional<cb5::HourglassCursor> hourglass(std::in_place);
    FActivityLog->AddLogEntry("Preparing to upload...");
    // Stopped before a dialog or FTPProgress lets events run, so that another timeout cannot start
    // a second upload inside this one.
    FTPTimer->stop();

    // The connection values come from the support file; a missing file or value stops here, before
    // anything goes out. The messages name the file or key, never a value.
    try {
        const cb5::TSupportSettings settings = cb5::LoadSupportSettings(true);
        FTP.Server = settings.Decipher(settings.Server, "Server");
        FTP.Port = settings.Port;
        FTP.UserName = settings.Decipher(settings.UserName, "UserName");
        FTP.Password = settings.Decipher(settings.Password, "Password");
    } catch (const cb5::ESupportSettingsError& e) {
        hourglass.reset();
        ShowErrorBox(this, std::string("The upload settings could not be read.\n\n") + e.what());
        return;
    } catch (const cb5::EConvertError&) {
        // Its message quotes part of the key.
        hourglass.reset();
        ShowErrorBox(this, std::string("The upload settings could not be read.\n\nA value in \"") +
                               cb5::SupportIniFilename + "\" could not be deciphered.");
        return;
    }
    FTP.TimeOut = cb5::FtpTimeOutMs(FTimeOut);
    // Mode 1, the field's initial value, means passive; any other number turns passive mode off.
    FTP.PassiveMode = (FTransferMode == 1);
    // A text transfer may rewrite line endings, which would corrupt the archive.
    FTP.TransferType = cb5::TTransferType::ttBinary;

    FTP.Open();
    if (!FTP.Active()) {
        hourglass.reset();
        ShowErrorBox(this, "Unable to connect to server.");
        return;
    }

    FActivityLog->AddLogEntry("Uploading compressed database...");
    std::ifstream stream(cb5::ToPath(FZipPathAndFilename), std::ios::binary);
    if (!stream) {
        // The reason is taken first because closing the connection can overwrite errno.
        // TUploadClosing does not exist yet, so connection and cursor are handled by hand, and the
        // throw does not reach the catch blocks below.
        const std::string reason = std::strerror(errno);
        FTP.Close();
        hourglass.reset();
        throw cb5::MakeFileOpenError(FZipPathAndFilename, reason);
    }
    // Measures the file by seeking to its end, then goes back so that PutFile has the bytes ahead
    // of it. This size just scales the progress bar; the check after the transfer uses
    // FZipFileSize.
    stream.seekg(0, std::ios::end);
    const int64_t streamSize = static_cast<int64_t>(stream.tellg());
    stream.seekg(0, std::ios::beg);
    cb5::ScaledProgress(ProgressBar, 0, streamSize);

    // Declared after the stream and the hourglass it refers to, so it is destroyed before them. It
    // also outlives the try block, so the connection closes after the dialogs and page changes
    // below.
    TUploadClosing closing(stream, FTP, hourglass);
    try {
        FTP.PutFile(stream, FZipFilename, 0, -1);
        // A cancelled put may also return normally. exit merely asks the event loop to end, so the
        // return is needed to skip the size check.
        if (FAborted) {
            QCoreApplication::exit(0);
            return;
        }
        const int64_t remoteSize = FTP.GetFileSize(FZipFilename);
        switch (cb5::JudgeRemoteSize(remoteSize, FZipFileSize)) {
        case cb5::TRemoteSizeOutcome::Confirmed:
            lblStatus->setText("Waiting for a response from the server.....");
            // Must be set before SendNotification, which puts it into the request.
            FUploaded = "Y";
            FActivityLog->AddLogEntry("Upload has completed.");
            SendNotification();
            SetActivePage(tabFinished);
            break;
        // This outcome and Failed send no notification, leave FUploaded as it was and stay on the
        // current page.
        case cb5::TRemoteSizeOutcome::Differs:
            FActivityLog->AddErrorEntry("Database did not fully upload!");
            ShowErrorBox(this, "Database did not fully upload!");
            break;
        case cb5::TRemoteSizeOutcome::Failed:
            FActivityLog->AddErrorEntry("Upload failed!");
            ShowErrorBox(this, "The upload failed!");
            break;
        }
    } catch (const std::exception& e) {
        // A cancelled put that comes back with an error is still a cancel: the program ends quietly.
        if (FAborted) {
            QCoreApplication::exit(0);
            return;
        }
        // Set first so that the notification reports the failure; the user's dialog and the page
        // change follow it.
        FUploaded = "N";
        FActivityLog->AddErrorEntry(std::string("Upload failed: ") + e.what());
        SendNotification();
        ShowTaskDialog(this, "dlgUploadError", cb5::UploadErrorTitle, cb5::UploadErrorInstruction,
                       cb5::UploadErrorContent, false);
        SetActivePage(tabWelcome);
    }
}

void TfrmMain::FTPOpen() {
    FActivityLog->AddLogEntry("Connected to server.");
    lblStatus->setText("Connected to server.");
}

void TfrmMain::FTPClose() {
    FActivityLog->AddLogEntry("Connection to server closed.");
    lblStatus->setText("Connection to server closed.");
}

// The command text stays unused, so nothing of it reaches the label or the log. Repeated calls
// just set the same state again.
void TfrmMain::FTPSendCommand(const std::string&) {
    lblStatus->setText("Uploading compressed database ... please wait ...");
    UploadProgress->setEnabled(true);
    UploadProgress->setVisible(true);
    UploadProgress->SetActive(true);
}

void TfrmMain::FTPProgress(int64_t ABytesProceed, int64_t ATotalBytes) {
    cb5::ScaledProgress(ProgressBar, ABytesProceed, ATotalBytes);
    // Lets repaints and button clicks through in the middle of a transfer, so other handlers can
    // run before this call returns.
    QCoreApplication::processEvents();
    if (ABytesProceed == ATotalBytes) {
        FActivityLog->AddLogEntry("Waiting for a response from the server ...");
        lblStatus->setText("Waiting for a response from the server ...");
    }
}

void TfrmMain::SendNotification() {
    std::vector<std::string> reply;
    FActivityLog->AddLogEntry("Sending upload notification...");

    FResponseReceived = false;
    // A watch still on from an earlier notification keeps its phase: setting the interval of a
    // running QTimer would restart it.
    if (!HTTPResponseTimer->isActive()) {
        HTTPResponseTimer->setInterval(10000);
        HTTPResponseTimer->start();
    }

    if (HTTP.Active())
        HTTP.Close();

    const cb5::TSupportSettings settings = cb5::LoadSupportSettings(true);
    cb5::FillNotificationRequest(HttpRequest, {FUsername, FEmail, FUploaded, FZipFilename,
                                               settings.Decipher(settings.WebPassword, "WebPassword")});
    HTTP.CAFile = settings.CAFile;
    HTTP.Post(cb5::NotificationUrl(settings.NotificationHost), HttpRequest, reply);

    if (reply.empty()) {
        FResponseReceived = false;
        ShowErrorBox(this, "Unable to get a response from the server.");
        return;
    }
    FResponseReceived = true;
    cb5::ShowMessageBox(this, QMessageBox::NoIcon, cb5::ApplicationTitle,
                        QString::fromStdString(cb5::NotificationReplyText(reply)));
}

void TfrmMain::HTTPResponseTimerTimer() {
    if (FResponseReceived)
        return;
    // Stopped before the dialog, whose event loop would otherwise deliver further ticks and stack
    // up more dialogs.
    HTTPResponseTimer->stop();
    std::string supportEmail;
    try {
        supportEmail = cb5::LoadSupportSettings(true).SupportEmail;
    } catch (const cb5::ESupportSettingsError&) {
        // The dialog still tells the user that the support staff were not told.
    }
    ShowTaskDialog(this, "dlgNotificationError", cb5::NotificationErrorTitle,
                   cb5::NotificationErrorInstruction,
                   QString::fromStdString(cb5::NotificationErrorContentHtml(supportEmail)), true);
}
