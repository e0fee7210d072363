#pragma once
// TfrmMain: the Fetchvault window. Start-up, layout and the repair-code field are in FormMain.cpp,
// the download in FormMainDownload.cpp, the install in FormMainInstall.cpp.
// Components and fields are public: the steps in other files and the window tests reach them.

#include "MyActivityLog.h"
#include "net/FtpClient.h"

#include <QWidget>

#include <cstdint>
#include <memory>
#include <string>

class QCloseEvent;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTimer;
class QToolButton;

class TfrmMain : public QWidget {
    Q_OBJECT

public:
    explicit TfrmMain(QWidget* parent = nullptr);
    ~TfrmMain() override;

    // Components, in declaration order (each one's objectName() is its name).
    QLabel* RzLabel1 = nullptr;
    QPushButton* btnDownload = nullptr;
    QPushButton* btnInstall = nullptr;
    QPushButton* btnExit = nullptr;
    QLabel* lblStatus = nullptr;
    QProgressBar* ProgressBar = nullptr;
    QLineEdit* edtRepairCode = nullptr;
    QToolButton* edtRepairCodeButton = nullptr; // "Paste from clipboard"
    QToolButton* edtRepairCodeAltBtn = nullptr; // "Clear"
    cb5::TFtpClient FTP;
    QLabel* Image1 = nullptr;
    QLabel* lblVersion = nullptr;
    QLabel* lblCopyright = nullptr;
    QWidget* RzPanel1 = nullptr;
    QLabel* HTMLabel1 = nullptr;

    // Fields.
    std::unique_ptr<cb5::TActivityLog> FActivityLog;
    std::string FConfigFolder;
    std::string FDataFolder;
    std::string FServerFolder;
    std::string FDownloadedFilename;
    std::string FTempFolder;

    // Set while a download or an install runs; clicks and a close that arrive then are refused.
    bool Busy() const { return FBusy; }

    // Handlers.
    void FormCreate(QObject* Sender);
    void btnDownloadClick(QObject* Sender);
    void btnInstallClick(QObject* Sender);
    void btnExitClick(QObject* Sender);
    void edtRepairCodeButtonClick(QObject* Sender);
    void edtRepairCodeAltBtnClick(QObject* Sender);
    void FTPOpen(QObject* Sender);
    void FTPClose(QObject* Sender);
    void FTPProgress(QObject* Sender, int64_t ABytesProceed, int64_t ATotalBytes);

    // Download steps.
    void DownloadDatabase(const std::string& ARemoteName);
    std::string CreateTempFolder();

    // Install steps.
    void InstallDatabase();
    bool StopServer();
    bool ExtractDatabase();
    bool CopyFilesToServerFolders();
    void DeleteTempFolder();
    bool RestartServer();
    // True once the server's process has gone; false when it is still there after StopWaitMs.
    bool WaitUntilServerHasStopped();

    // How long the install waits for the server's process to go after the stop request.
    int StopWaitMs = 30000;

    // The text a refused click or close writes to the status line, and how long it stays there
    // before the running step's own text comes back.
    static const char* const BusyText;
    static constexpr int BusyTextMs = 2500;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void CreateComponents();
    void LoadServerSettings();
    void LoadSettings();
    void UpdateCopyright();

    // Refuses with BusyText while a step runs; true when refused.
    bool RefuseWhileBusy();
    void SetStatus(const std::string& AText, bool ARepaint = false);
    // The bar's 64-bit counts, shown scaled so that they never wrap.
    void SetBar(int64_t ADone, int64_t ATotal);
    void StepBar();
    void ErrorBox(const QString& AText);
    void InformationBox(const QString& AText);
    bool ConfirmBox(const QString& AText);

    bool FBusy = false;
    std::string FStepStatus;          // the running step's latest text
    QTimer* FBusyTextTimer = nullptr; // puts FStepStatus back after a refusal
    int64_t FBarDone = 0;
    int64_t FBarTotal = 0;
};
