#pragma once
// TfrmMain: the Sendvault wizard. Five pages in a stacked widget, driven by our own buttons.
// The wizard steps live in FormMain.cpp, the upload and notification steps in FormMainUpload.cpp.
// Components and fields are public: the steps in other files and the window tests reach them.

#include "MyActivityLog.h"
#include "net/FtpClient.h"
#include "net/HttpClient.h"

#include <QWidget>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class QCheckBox;
class QCloseEvent;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QTimer;

namespace cb5 {
class TBusyIndicator;
}

class TfrmMain : public QWidget {
    Q_OBJECT

public:
    explicit TfrmMain(QWidget* parent = nullptr);
    ~TfrmMain() override;

    // Components without a place on a page.
    cb5::TFtpClient FTP;
    cb5::THttpClient HTTP;
    cb5::THttpRequest HttpRequest;
    QTimer* CompressTimer = nullptr;
    QTimer* FTPTimer = nullptr;
    QTimer* HTTPResponseTimer = nullptr;

    // Pages and controls.
    QStackedWidget* WizardPages = nullptr;
    QWidget* tabWelcome = nullptr;
    QWidget* tabUserDetails = nullptr;
    QWidget* tabCompress = nullptr;
    QWidget* tabUpload = nullptr;
    QWidget* tabFinished = nullptr;
    QPushButton* RzBitBtn1 = nullptr; // "Settings"
    QPushButton* btnPrevious = nullptr;
    QPushButton* btnNext = nullptr;
    QPushButton* btnCancel = nullptr;
    QPushButton* btnFinish = nullptr;
    QCheckBox* chkIncludeBackups = nullptr;
    QLineEdit* edtName = nullptr;
    QLineEdit* edtEmail = nullptr;
    QLabel* lblStatus = nullptr;
    QProgressBar* ProgressBar = nullptr;
    cb5::TBusyIndicator* UploadProgress = nullptr;
    cb5::TBusyIndicator* ProgressIndicator = nullptr;
    QLabel* pnlCopyright = nullptr;

    // Fields.
    bool FAborted = false;
    std::unique_ptr<cb5::TActivityLog> FActivityLog;
    std::string FBackupFolder;
    std::vector<std::string> FBackupList;
    std::string FConfigFolder;
    std::string FDataFolder;
    std::string FServerFolder;
    bool FServiceWasRunning = false;
    std::string FEmail;
    bool FResponseReceived = false;
    int32_t FTimeOut = 120;
    int32_t FTransferMode = 1;
    std::string FUploaded;
    std::string FUsername;
    std::string FZipFilename;
    int64_t FZipFileSize = 0;
    std::string FZipPathAndFilename;

    // Every page change goes through here: sets the page, then runs its show handler at once.
    void SetActivePage(QWidget* page);

    // Handlers.
    void FormCreate();
    void FormClose();
    void btnNextClick();
    void btnPreviousClick();
    void btnCancelClick();
    void btnFinishClick();
    void RzBitBtn1Click();
    void tabWelcomeShow();
    void tabUserDetailsShow();
    void tabCompressShow();
    void tabUploadShow();
    void tabFinishedShow();
    void CompressTimerTimer();
    void FTPTimerTimer();

    // Wizard steps.
    void NextPage();
    void PreviousPage();
    void UpdateCopyright();

    // Settings.
    void LoadServerSettings();
    void LoadSettings();
    void SaveSettings();
    void ShowSettings();

    // Archive build.
    void CompressDatabase();

    // Upload and notification (FormMainUpload.cpp).
    void UploadDatabase();
    void FTPOpen();
    void FTPClose();
    void FTPSendCommand(const std::string& AText);
    void FTPProgress(int64_t ABytesProceed, int64_t ATotalBytes);
    void SendNotification();
    void HTTPResponseTimerTimer();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void BuildWindow();
    QWidget* BuildPage(const QString& name, const QString& html, bool withPicture);
    // designY, or lower when the page's text reaches further down.
    int BelowPageText(QWidget* page, int designY) const;
};
