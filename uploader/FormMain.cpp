#include "FormMain.h"

#include "BusyIndicator.h"
#include "Callbook5IniSettings.h"
#include "CommonMethods.h"
#include "DatabaseArchive.h"
#include "FileIO.h"
#include "FormSelectBackups.h"
#include "FormSettings.h"
#include "HourglassCursor.h"
#include "MessageBoxes.h"
#include "RunGuarded.h"
#include "ProgramPicture.h"
#include "ScaledProgress.h"
#include "ServerFolders.h"
#include "ServiceManagement.h"
#include "SysUtils.h"
#include "WindowFont.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDate>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QStackedWidget>
#include <QTimer>

#include <algorithm>
#include <filesystem>

namespace {

constexpr int ClientWidth = 786;
constexpr int ClientHeight = 473;
constexpr int StripWidth = 79;
constexpr int CopyrightHeight = 41;
constexpr int ButtonBarHeight = 49;
constexpr int PageHeight = ClientHeight - CopyrightHeight - ButtonBarHeight;

const char* const ServerProcess = "callbook5server.exe";
const char* const ServerService = "Callbook 5 Server";

const char* const Picture = ":/sendvault.svg";

// The page texts are written for an HTML label whose <FONT size="N"> is N points, where Qt's rich
// text reads the HTML scale 1 to 7 (size 12 would be its largest, about 36 pixels). Each such size
// becomes a bold span of N points at 96 dots per inch, in pixels, as the window's own font is.
QString PageMarkup(const QString& html) {
    static const QRegularExpression fontOpen(R"re(<FONT\s+size="(\d+)"\s*>)re",
                                             QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression fontClose(R"(</FONT\s*>)", QRegularExpression::CaseInsensitiveOption);
    QString markup = html;
    QRegularExpressionMatch match;
    while ((match = fontOpen.match(markup)).hasMatch()) {
        const int pixels = (match.captured(1).toInt() * 96 + 36) / 72;
        markup.replace(match.capturedStart(), match.capturedLength(),
                       QString("<span style=\"font-size:%1px; font-weight:bold\">").arg(pixels));
    }
    return markup.replace(fontClose, "</span>");
}

} // namespace

TfrmMain::TfrmMain(QWidget* parent) : QWidget(parent) {
    setObjectName("frmMain");
    BuildWindow();
    try {
        FormCreate();
    } catch (...) {
        // Like any handler's error it goes to the program's handling of unexpected errors, and from
        // the event loop, where the user's choice to close the program can take effect.
        QTimer::singleShot(0, this,
                           [error = std::current_exception()] { cb5::ReportUnexpectedError(error); });
    }
    SetActivePage(tabWelcome);
}

TfrmMain::~TfrmMain() = default;

QWidget* TfrmMain::BuildPage(const QString& name, const QString& html, bool withPicture) {
    // Into the page control first, so the page's texts are measured in the window's font.
    auto* page = new QWidget;
    page->setObjectName(name);
    WizardPages->addWidget(page);
    auto* label = new QLabel(page);
    label->setObjectName(name + "Text");
    label->setTextFormat(Qt::RichText);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setText(PageMarkup(html));
    // As tall as the text needs at the page's width, so no line is cut off whatever the font.
    const int textWidth = WizardPages->width() - 32;
    label->setGeometry(16, 16, textWidth, std::max(label->heightForWidth(textWidth), 0));
    if (withPicture) {
        auto* picture = new QLabel(page);
        picture->setObjectName(name + "Picture");
        picture->setPixmap(cb5::ProgramPicture(Picture, 32));
        picture->setGeometry(WizardPages->width() - 48, PageHeight - 48, 32, 32);
    }
    return page;
}

// Gives the design position unless the text reaches too far down: with designY 260 and a label
// ending at 250 the result is 266. The page must come from BuildPage, as the label is used without
// a null test.
int TfrmMain::BelowPageText(QWidget* page, int designY) const {
    const auto* label = page->findChild<QLabel*>(page->objectName() + "Text");
    return std::max(designY, label->geometry().bottom() + 16);
}

void TfrmMain::BuildWindow() {
    setWindowTitle("Callbook 5 Database Uploader");
    setWindowIcon(cb5::ProgramIcon(Picture));
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setFont(cb5::SegoeUiFont(15));
    setFixedSize(ClientWidth, ClientHeight);
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->geometry().center() - QPoint(ClientWidth / 2, ClientHeight / 2));
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Base);

    auto* strip = new QLabel(this);
    strip->setObjectName("Image1");
    strip->setPixmap(cb5::ProgramPicture(Picture, 64));
    strip->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    strip->setContentsMargins(0, 16, 0, 0);
    strip->setGeometry(0, 0, StripWidth, PageHeight);

    WizardPages = new QStackedWidget(this);
    WizardPages->setObjectName("WizardPages");
    WizardPages->setFrameShape(QFrame::NoFrame);
    WizardPages->setGeometry(StripWidth, 0, ClientWidth - StripWidth, PageHeight);

    tabWelcome = BuildPage(
        "tabWelcome",
        "<B><FONT size=\"12\">Welcome to the Callbook 5 Database Uploader</FONT></B><BR><BR>This application "
        "will compress a copy of your Callbook 5 database and upload it to a<B> secure area</B> on the "
        "Tarnwell "
        "Software server.<BR><BR>Your existing data will be unaffected by this process, however, <B>we ask "
        "that "
        "you don't use Callbook until we have repaired your data</B>. We will send you a link to download "
        "your "
        "repaired database once we have finished repairing it.<BR><BR>If you have been asked to provide "
        "backups, please check the <B>Include Backups</B> checkbox.<BR><BR>Please click <B>Next </B>to get "
        "started.",
        false);
    chkIncludeBackups = new QCheckBox("Include Backups", tabWelcome);
    chkIncludeBackups->setObjectName("chkIncludeBackups");
    chkIncludeBackups->setChecked(true);
    chkIncludeBackups->setGeometry(16, BelowPageText(tabWelcome, 260), 200, 24);

    tabUserDetails = BuildPage(
        "tabUserDetails",
        "<B><FONT size=\"12\">Your Details</FONT></B><BR><BR>Please enter your name and email address "
        "below.<BR><BR>Your <B>name </B>will be used to identify the data files.  When your database has "
        "been "
        "repaired, a notification email will be sent to the <B>email</B> address you enter.",
        true);
    auto* lblName = new QLabel("Name:", tabUserDetails);
    lblName->setObjectName("lblName");
    const int nameY = BelowPageText(tabUserDetails, 170);
    lblName->setGeometry(16, nameY, 60, 26);
    edtName = new QLineEdit(tabUserDetails);
    edtName->setObjectName("edtName");
    edtName->setGeometry(80, nameY, 400, 26);
    lblName->setBuddy(edtName);
    auto* lblEmail = new QLabel("Email:", tabUserDetails);
    lblEmail->setObjectName("lblEmail");
    lblEmail->setGeometry(16, nameY + 36, 60, 26);
    edtEmail = new QLineEdit(tabUserDetails);
    edtEmail->setObjectName("edtEmail");
    edtEmail->setGeometry(80, nameY + 36, 400, 26);
    lblEmail->setBuddy(edtEmail);
    auto* hint = new QLabel("Click <B>Next </B>to continue.", tabUserDetails);
    hint->setObjectName("lblContinue");
    hint->setTextFormat(Qt::RichText);
    hint->setGeometry(16, PageHeight - 40, 300, 24);

    tabCompress = BuildPage(
        "tabCompress",
        "<B><FONT size=\"12\">Preparing the Database for Upload</FONT></B><BR><BR>Your Callbook 5 data "
        "is being compressed prior to uploading. If you have a lot of data this could take a while.",
        true);
    ProgressIndicator = new cb5::TBusyIndicator(tabCompress);
    ProgressIndicator->setObjectName("ProgressIndicator");
    ProgressIndicator->setGeometry((WizardPages->width() - 64) / 2, BelowPageText(tabCompress, 160), 64, 64);
    ProgressIndicator->hide();

    tabUpload =
        BuildPage("tabUpload",
                  "<B><FONT size=\"12\">Uploading Database</FONT></B><BR><BR>Your Callbook 5 data is now "
                  "being uploaded to our server. This could take a while if you have a large database.",
                  true);
    lblStatus = new QLabel("Ready.", tabUpload);
    lblStatus->setObjectName("lblStatus");
    const int statusY = BelowPageText(tabUpload, 170);
    lblStatus->setGeometry(16, statusY, 600, 24);
    ProgressBar = new QProgressBar(tabUpload);
    ProgressBar->setObjectName("ProgressBar");
    // Nothing of nothing done: an empty bar (a range of 0 to 0 would make Qt show a busy bar).
    cb5::ScaledProgress(ProgressBar, 0, 0);
    ProgressBar->setGeometry(16, statusY + 30, 600, 20);
    UploadProgress = new cb5::TBusyIndicator(tabUpload);
    UploadProgress->setObjectName("UploadProgress");
    UploadProgress->setGeometry(16, statusY + 60, 40, 40);
    UploadProgress->setEnabled(false);
    UploadProgress->hide();

    tabFinished = BuildPage(
        "tabFinished",
        "<B><FONT size=\"12\">Database Uploaded</FONT></B><BR><BR>Your Callbook 5 data has been successfully "
        "uploaded to a <b>secure area</b> on our server.<br><br>Support staff will repair your database and "
        "email you a special download link when the repair has been completed.",
        true);

    pnlCopyright = new QLabel(this);
    pnlCopyright->setObjectName("pnlCopyright");
    pnlCopyright->setFont(cb5::SegoeUiFont(13));
    pnlCopyright->setAlignment(Qt::AlignCenter);
    pnlCopyright->setGeometry(0, PageHeight, ClientWidth, CopyrightHeight);

    auto* buttonBar = new QWidget(this);
    buttonBar->setObjectName("RzPanel1");
    buttonBar->setGeometry(0, PageHeight + CopyrightHeight, ClientWidth, ButtonBarHeight);
    auto* line = new QFrame(buttonBar);
    line->setObjectName("RzSeparator1");
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setGeometry(0, 0, ClientWidth, 1);
    auto makeButton = [buttonBar](const char* name, const char* caption, int x) {
        auto* button = new QPushButton(caption, buttonBar);
        button->setObjectName(name);
        button->setGeometry(x, (ButtonBarHeight - 30) / 2, 90, 30);
        // Enter and Esc must press nothing.
        button->setAutoDefault(false);
        button->setDefault(false);
        return button;
    };
    RzBitBtn1 = makeButton("RzBitBtn1", "Settings", 8);
    btnPrevious = makeButton("btnPrevious", "Previous", 194);
    btnNext = makeButton("btnNext", "Next", 296);
    btnCancel = makeButton("btnCancel", "Cancel", 399);
    btnFinish = makeButton("btnFinish", "Finish", 502);
    setTabOrder(RzBitBtn1, btnPrevious);
    setTabOrder(btnPrevious, btnNext);
    setTabOrder(btnNext, btnCancel);
    setTabOrder(btnCancel, btnFinish);
    connect(RzBitBtn1, &QPushButton::clicked, this,
            [this] { cb5::RunGuarded([this] { RzBitBtn1Click(); }); });
    connect(btnPrevious, &QPushButton::clicked, this,
            [this] { cb5::RunGuarded([this] { btnPreviousClick(); }); });
    connect(btnNext, &QPushButton::clicked, this, [this] { cb5::RunGuarded([this] { btnNextClick(); }); });
    connect(btnCancel, &QPushButton::clicked, this,
            [this] { cb5::RunGuarded([this] { btnCancelClick(); }); });
    connect(btnFinish, &QPushButton::clicked, this,
            [this] { cb5::RunGuarded([this] { btnFinishClick(); }); });

    CompressTimer = new QTimer(this);
    CompressTimer->setObjectName("CompressTimer");
    connect(CompressTimer, &QTimer::timeout, this,
            [this] { cb5::RunGuarded([this] { CompressTimerTimer(); }); });
    FTPTimer = new QTimer(this);
    FTPTimer->setObjectName("FTPTimer");
    connect(FTPTimer, &QTimer::timeout, this, [this] { cb5::RunGuarded([this] { FTPTimerTimer(); }); });
    HTTPResponseTimer = new QTimer(this);
    HTTPResponseTimer->setObjectName("HTTPResponseTimer");
    connect(HTTPResponseTimer, &QTimer::timeout, this,
            [this] { cb5::RunGuarded([this] { HTTPResponseTimerTimer(); }); });

    auto pump = [] { QCoreApplication::processEvents(QEventLoop::AllEvents); };
    FTP.Pump = pump;
    FTP.OnOpen = [this] { FTPOpen(); };
    FTP.OnClose = [this] { FTPClose(); };
    FTP.OnSendCommand = [this](const std::string& text) { FTPSendCommand(text); };
    FTP.OnProgress = [this](int64_t done, int64_t total) { FTPProgress(done, total); };
    HTTP.Pump = pump;
}

// Sets the start state and may throw; the constructor passes such an exception on to the event
// loop. The activity log is created first, and a later step that throws leaves those behind it
// undone.
void TfrmMain::FormCreate() {
    FActivityLog = std::make_unique<cb5::TActivityLog>("ServerLogs", "Sendvault");
    FActivityLog->Active = true;
    FAborted = false;
    FServiceWasRunning = false;
    FBackupList.clear();
    LoadServerSettings();
    LoadSettings();
    UpdateCopyright();
}

void TfrmMain::FormClose() {
    FBackupList.clear();
}

void TfrmMain::closeEvent(QCloseEvent* event) {
    event->setAccepted(cb5::RunGuarded([this] { FormClose(); }));
}

void TfrmMain::SetActivePage(QWidget* page) {
    WizardPages->setCurrentWidget(page);
    if (page == tabWelcome)
        cb5::RunGuarded([this] { tabWelcomeShow(); });
    else if (page == tabUserDetails)
        cb5::RunGuarded([this] { tabUserDetailsShow(); });
    else if (page == tabCompress)
        cb5::RunGuarded([this] { tabCompressShow(); });
    else if (page == tabUpload)
        cb5::RunGuarded([this] { tabUploadShow(); });
    else if (page == tabFinished)
        cb5::RunGuarded([this] { tabFinishedShow(); });
}

void TfrmMain::btnNextClick() {
    NextPage();
}
void TfrmMain::btnPreviousClick() {
    PreviousPage();
}
void TfrmMain::RzBitBtn1Click() {
    ShowSettings();
}
void TfrmMain::btnFinishClick() {
    close();
}

void TfrmMain::btnCancelClick() {
    if (FTP.Active()) {
        // Set before Abort, so that code called during the abort can already see it.
        FAborted = true;
        FTP.Abort();
    }
    // Ends the event loops without closing the window, so the close handler does not run.
    QCoreApplication::exit(0);
}

// Sets all four buttons, because the user can come back to this page with Previous.
void TfrmMain::tabWelcomeShow() {
    btnPrevious->setEnabled(false);
    btnNext->setEnabled(true);
    btnCancel->setEnabled(true);
    btnFinish->setEnabled(false);
}

void TfrmMain::tabUserDetailsShow() {
    // Next, Cancel and Finish keep the state that the welcome page gave them.
    btnPrevious->setEnabled(true);
    edtName->setFocus();
}

// The two second delay lets the event loop paint the page before the build takes over the GUI
// thread. Previous and Next are disabled, so the user cannot change the page meanwhile.
void TfrmMain::tabCompressShow() {
    btnPrevious->setEnabled(false);
    btnNext->setEnabled(false);
    CompressTimer->setInterval(2000);
    CompressTimer->start();
}

void TfrmMain::tabUploadShow() {
    // Next is still disabled from the compression page.
    btnPrevious->setEnabled(false);
    FTPTimer->setInterval(2000);
    FTPTimer->start();
}

void TfrmMain::tabFinishedShow() {
    btnPrevious->setEnabled(false);
    btnNext->setEnabled(false);
    // Nothing is left to cancel; Finish closes the window the normal way, through closeEvent.
    btnCancel->setEnabled(false);
    btnFinish->setEnabled(true);
}

void TfrmMain::CompressTimerTimer() {
    // Stopped first because the timer repeats and the build pumps events: left running, it would
    // start a second build inside the first.
    CompressTimer->stop();
    CompressDatabase();
}

void TfrmMain::NextPage() {
    QWidget* page = WizardPages->currentWidget();
    if (page == tabWelcome) {
        if (cb5::IsProcessRunning(ServerProcess)) {
            FServiceWasRunning = true;
            cb5::StopServiceByName(ServerService);
        }
        if (chkIncludeBackups->isChecked()) {
            auto dialog = std::make_unique<TfrmSelectBackups>();
            dialog->FBackupFolder = FBackupFolder;
            if (dialog->exec() == QDialog::Accepted)
                FBackupList = dialog->FBackupList;
        }
        SetActivePage(tabUserDetails);
    } else if (page == tabUserDetails) {
        if (edtName->text().isEmpty()) {
            edtName->setFocus();
            cb5::ShowMessageBox(this, QMessageBox::Critical, "Error",
                                "Please enter your name or your business name.");
            return;
        }
        if (edtEmail->text().isEmpty()) {
            edtEmail->setFocus();
            cb5::ShowMessageBox(this, QMessageBox::Critical, "Error", "Please enter your email address.");
            return;
        }
        FUsername = edtName->text().toStdString();
        FEmail = edtEmail->text().toStdString();
        SaveSettings();
        SetActivePage(tabCompress);
    }
}

void TfrmMain::PreviousPage() {
    // The details page is the only one with a way back; once compression has begun there is none.
    if (WizardPages->currentWidget() == tabUserDetails)
        SetActivePage(tabWelcome);
}

void TfrmMain::UpdateCopyright() {
    pnlCopyright->setText(QString::fromStdString("Version " + cb5::GetFileVersionString("")) + "\n" +
                          QString("Copyright © %1 Tarnwell Software").arg(QDate::currentDate().year()));
}

// CompressDatabase requires just the base folder to exist. The other folders go to FilesToPack,
// where a missing one simply adds no files.
void TfrmMain::LoadServerSettings() {
    const cb5::TServerFolders folders = cb5::ReadServerFolders();
    FBackupFolder = folders.Backups;
    FServerFolder = folders.Base;
    FConfigFolder = folders.Config;
    FDataFolder = folders.Data;
}

void TfrmMain::LoadSettings() {
    cb5::TIniSettings ini("Sendvault.ini");
    edtName->setText(QString::fromStdString(ini.ReadString("UserDetails", "Name", "")));
    edtEmail->setText(QString::fromStdString(ini.ReadString("UserDetails", "Email", "")));
    // The last argument is the value used when the ini file has no entry: transfer mode 1 and a
    // timeout of 120.
    FTransferMode = ini.ReadInteger("Settings", "ActiveTransferMode", 1);
    FTimeOut = ini.ReadInteger("Settings", "Timeout", 120);
}

void TfrmMain::SaveSettings() {
    cb5::TIniSettings ini("Sendvault.ini");
    // Name and email come from the edits, not from FUsername and FEmail. ShowSettings calls this
    // method too, so it also stores details typed in but not yet confirmed with Next.
    ini.WriteString("UserDetails", "Name", edtName->text().toStdString());
    ini.WriteString("UserDetails", "Email", edtEmail->text().toStdString());
    ini.WriteInteger("Settings", "ActiveTransferMode", FTransferMode);
    ini.WriteInteger("Settings", "Timeout", FTimeOut);
}

void TfrmMain::ShowSettings() {
    auto dialog = std::make_unique<TfrmSettings>();
    dialog->edtTimeout->setValue(FTimeOut);
    dialog->cmbTransferMode->setCurrentIndex(FTransferMode == 0 || FTransferMode == 1 ? FTransferMode : -1);
    if (dialog->exec() != QDialog::Accepted)
        return;
    // OK is refused until the field holds a time-out in range.
    FTimeOut = dialog->edtTimeout->value().value_or(FTimeOut);
    FTransferMode = dialog->cmbTransferMode->currentIndex();
    SaveSettings();
}

void TfrmMain::CompressDatabase() {
    cb5::HourglassCursor hourglass;
    ProgressIndicator->show();
    ProgressIndicator->SetActive(true);
    FActivityLog->AddLogEntry("Compressing database...");

    const std::string productFolder = cb5::GetProductFolder();
    const std::string archiveFolder = cb5::ArchiveFolder();
    FZipFilename =
        cb5::ArchiveFileName(cb5::ConfineToFileName(edtName->text().toStdString()), cb5::LocalNow());
    FZipPathAndFilename = cb5::IncludeTrailingPathDelimiter(archiveFolder) + FZipFilename;

    cb5::ForceDirectories(archiveFolder);

    std::error_code ec;
    if (!std::filesystem::is_directory(cb5::ToPath(FServerFolder), ec)) {
        const char* text = "Unable to continue. The database was not found on this computer!";
        FActivityLog->AddErrorEntry(text);
        cb5::ShowMessageBox(this, QMessageBox::Critical, "Error", text);
        return;
    }

    cb5::TArchiveSources sources{FConfigFolder, FDataFolder, productFolder, FBackupFolder, {}};
    if (!FBackupList.empty()) {
        FActivityLog->AddLogEntry("Including backups in upload.");
        sources.BackupNames = FBackupList;
    }
    const std::vector<std::string> files = cb5::FilesToPack(sources);

    try {
        cb5::WriteArchive(FZipPathAndFilename, files,
                          [] { QCoreApplication::processEvents(QEventLoop::AllEvents); });
    } catch (const std::exception& e) {
        // Whatever failed inside the build, the size test below tells the user; the reason goes
        // to the log.
        FActivityLog->AddErrorEntry(e.what());
    }

    ProgressIndicator->SetActive(false);
    ProgressIndicator->hide();

    FZipFileSize = cb5::FileSizeOrMinusOne(FZipPathAndFilename);
    if (FZipFileSize > 0) {
        SetActivePage(tabUpload);
        FActivityLog->AddLogEntry("Database has been compressed.");
        if (FServiceWasRunning)
            cb5::StartServiceByName(ServerService);
    } else {
        const char* text = "Unable to continue. The compressed file size is 0!";
        FActivityLog->AddErrorEntry(text);
        cb5::ShowMessageBox(this, QMessageBox::Critical, "Error", text);
    }
}
