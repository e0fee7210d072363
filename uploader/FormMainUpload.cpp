// The upload and notification steps of the wizard.

#include "FormMain.h"

void TfrmMain::FTPTimerTimer() {
    UploadDatabase();
}

void TfrmMain::UploadDatabase() {}

void TfrmMain::FTPOpen() {}

void TfrmMain::FTPClose() {}

void TfrmMain::FTPSendCommand(const std::string&) {}

void TfrmMain::FTPProgress(int64_t, int64_t) {}

void TfrmMain::SendNotification() {}

void TfrmMain::HTTPResponseTimerTimer() {}
