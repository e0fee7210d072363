/*
 * Builds the fixed-size window, connects its buttons and the FTP client to the handlers, and holds
 * the helpers that write the status line, the bar and the message boxes. The constructor lays out
 * the widgets first and then runs the start-up steps, which fill them from the settings. FTP.Pump
 * runs Qt's event loop, so a click or a close can arrive in the middle of a running step. FBusy
 * marks that time, and closeEvent asks RefuseWhileBusy before it lets the window go. SetStatus and
 * SetBar keep the last text and counts in fields, so a refusal can be undone and the bar can be
 * moved on by one.
 */
#include "FormMain.h"

#include "Callbook5IniSettings.h"
#include "CommonMethods.h"
#include "MessageBoxes.h"
#include "ProgramPicture.h"
#include "RunGuarded.h"
#include "ScaledProgress.h"
#include "ServerFolders.h"
#include "WindowFont.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDate>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include <QToolButton>

#include <exception>
#include <limits>

const char* const TfrmMain::BusyText = "Please wait: a download or an install is still running.";

namespace {

// Widget positions below are plain pixels counted against this size. The button column, for
// example, starts at 568 and is 90 wide, so it ends at 658, 7 pixels short of the right edge.
constexpr int ClientWidth = 665;
constexpr int ClientHeight = 337;
const QColor BandColour(0x13, 0x73, 0xA9);

QLabel* MakeBand(QWidget* AParent, const char* AName, int ATop, int AHeight) {
    auto* band = new QLabel(AParent);
    band->setObjectName(AName);
    band->setGeometry(0, ATop, ClientWidth, AHeight);
    band->setAlignment(Qt::AlignCenter);
    band->setWordWrap(false);
    band->setFont(cb5::SegoeUiFont(13));
    // A label does not paint its Window colour by itself; without this the band colour set below
    // would not show.
    band->setAutoFillBackground(true);
    QPalette palette = band->palette();
    palette.setColor(QPalette::Window, BandColour);
    palette.setColor(QPalette::WindowText, Qt::white);
    band->setPalette(palette);
    return band;
}

// No glyph beside the caption: at 90 pixels "Download" needs the button's whole width, and the
// wizard's buttons carry none either.
QPushButton* MakeButton(QWidget* AParent, const char* AName, const char* ACaption, int ATop) {
    auto* button = new QPushButton(ACaption, AParent);
    button->setObjectName(AName);
    button->setGeometry(568, ATop, 90, 30);
    button->setAutoDefault(false);
    return button;
}

// AEdit must already have its final geometry, because the button's height is taken from it: a
// field 28 high gives a button 26 high with one pixel free above and below.
QToolButton* MakeFieldButton(QLineEdit* AEdit, const char* AName, const char* AHint,
                             QStyle::StandardPixmap AIcon, int ALeft) {
    auto* button = new QToolButton(AEdit);
    button->setObjectName(AName);
    button->setToolTip(AHint);
    button->setIcon(AEdit->style()->standardIcon(AIcon));
    // A click leaves the keyboard focus where it was, and Tab skips the button.
    button->setFocusPolicy(Qt::NoFocus);
    // As a child of the field, the button would otherwise show the field's text cursor.
    button->setCursor(Qt::ArrowCursor);
    button->setAutoRaise(true);
    button->setGeometry(ALeft, 1, 25, AEdit->height() - 2);
    return button;
}

// A database cylinder in the band colour with an arrow going down.
const char* const Picture = ":/fetchvault.svg";

} // namespace

TfrmMain::TfrmMain(QWidget* parent) : QWidget(parent) {
    setObjectName("frmMain");
    setWindowTitle("Callbook 5 Database Download");
    setWindowIcon(cb5::ProgramIcon(Picture));
    // CustomizeWindowHint drops the default title bar controls, so only those listed appear. There
    // is no maximize button, in keeping with the fixed size.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setFixedSize(ClientWidth, ClientHeight);
    setFont(cb5::SegoeUiFont(15));
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Window);
    // The size has to be fixed before this, since rect() supplies the window's own centre. On an
    // available area of 1920 by 1040 at the origin, (959, 519) less (332, 168) puts the window at
    // (627, 351).
    if (const QScreen* screen = QApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

    CreateComponents();

    // Handlers can therefore be entered again while the FTP client is still inside a call, so code
    // around a transfer must allow for that.
    FTP.Pump = [] { QCoreApplication::processEvents(); };
    FTP.OnOpen = [this] { FTPOpen(this); };
    FTP.OnClose = [this] { FTPClose(this); };
    FTP.OnProgress = [this](int64_t done, int64_t total) { FTPProgress(this, done, total); };

    // A failing step skips the rest of FormCreate, yet the constructor still completes and the
    // window exists to report from.
    try {
        FormCreate(this);
    } catch (...) {
        // Like any handler's error it goes to the program's handling of unexpected errors, and from
        // the event loop, where the user's choice to close the program can take effect.
        QTimer::singleShot(0, this,
                           [error = std::current_exception()] { cb5::ReportUnexpectedError(error); });
    }
}

// The widgets and the timer belong to the window through their parents, so QWidget's destructor
// deletes them, after members such as FTP and FActivityLog have gone.
TfrmMain::~TfrmMain() = default;

void TfrmMain::CreateComponents() {
    RzLabel1 = new QLabel("Repair Code:", this);
    RzLabel1->setObjectName("RzLabel1");
    RzLabel1->move(32, 144);
    RzLabel1->adjustSize();

    btnDownload = MakeButton(this, "btnDownload", "Download", 8);
    btnInstall = MakeButton(this, "btnInstall", "Install", 44);
    btnExit = MakeButton(this, "btnExit", "Exit", 80);
    // Disabled from the start, so that a start-up cut short by an error never leaves it usable.
    btnInstall->setEnabled(false);
    // An exception must not escape from a slot into Qt's event loop, so each handler runs inside
    // RunGuarded.
    connect(btnDownload, &QPushButton::clicked, this,
            [this] { cb5::RunGuarded([this] { btnDownloadClick(btnDownload); }); });
    connect(btnInstall, &QPushButton::clicked, this,
            [this] { cb5::RunGuarded([this] { btnInstallClick(btnInstall); }); });
    connect(btnExit, &QPushButton::clicked, this,
            [this] { cb5::RunGuarded([this] { btnExitClick(btnExit); }); });

    lblStatus = new QLabel("Ready.", this);
    lblStatus->setObjectName("lblStatus");
    lblStatus->setGeometry(8, 211, 545, 22);

    ProgressBar = new QProgressBar(this);
    ProgressBar->setObjectName("ProgressBar");
    ProgressBar->setGeometry(8, 239, 545, 24);
    ProgressBar->setTextVisible(false);

    edtRepairCode = new QLineEdit(this);
    edtRepairCode->setObjectName("edtRepairCode");
    edtRepairCode->setGeometry(136, 141, 417, 28);
    // Lifts QLineEdit's default limit of 32767 characters, beyond which a pasted or loaded text
    // would be cut.
    edtRepairCode->setMaxLength(std::numeric_limits<int>::max());
    // The two buttons stand side by side at the right end: this one covers 366 to 391, the next
    // 391 to 416, in a field 417 wide.
    edtRepairCodeButton = MakeFieldButton(edtRepairCode, "edtRepairCodeButton", "Paste from clipboard",
                                          QStyle::SP_FileDialogContentsView, 417 - 51);
    edtRepairCodeAltBtn = MakeFieldButton(edtRepairCode, "edtRepairCodeAltBtn", "Clear",
                                          QStyle::SP_LineEditClearButton, 417 - 26);
    // Keeps the text clear of both buttons; the left one starts 51 pixels from the right edge.
    edtRepairCode->setTextMargins(0, 0, 52, 0);
    connect(edtRepairCodeButton, &QToolButton::clicked, this,
            [this] { cb5::RunGuarded([this] { edtRepairCodeButtonClick(edtRepairCodeButton); }); });
    connect(edtRepairCodeAltBtn, &QToolButton::clicked, this,
            [this] { cb5::RunGuarded([this] { edtRepairCodeAltBtnClick(edtRepairCodeAltBtn); }); });

    Image1 = new QLabel(this);
    Image1->setObjectName("Image1");
    Image1->setGeometry(574, 183, 80, 80);
    Image1->setAttribute(Qt::WA_TranslucentBackground);
    Image1->setPixmap(cb5::ProgramPicture(Picture, 80));

    // The bands fill the bottom without a gap: this one runs from 279 to 307, the next from 307 to
    // 337.
    lblVersion = MakeBand(this, "lblVersion", ClientHeight - 58, 28);
    lblCopyright = MakeBand(this, "lblCopyright", ClientHeight - 30, 30);

    RzPanel1 = new QWidget(this);
    RzPanel1->setObjectName("RzPanel1");
    RzPanel1->setGeometry(8, 9, 545, 121);
    HTMLabel1 = new QLabel(RzPanel1);
    HTMLabel1->setObjectName("HTMLabel1");
    HTMLabel1->setGeometry(3, 3, 545 - 6, 121 - 6);
    HTMLabel1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    HTMLabel1->setWordWrap(true);
    HTMLabel1->setTextFormat(Qt::RichText);
    HTMLabel1->setAttribute(Qt::WA_TranslucentBackground);
    HTMLabel1->setText(
        "Use this program to download and install your repaired Callbook 5 database.<BR><BR>1. "
        "Enter the <B>Repair Code</B> that you should have received by email.<BR>2. Click the "
        "<B>Download </B>button.<BR>3. Click the <B>Install </B>button when the download has "
        "been completed.<BR>");

    // There is no box to close after a refused click, so the refusal has the status line for a
    // moment only: long enough to read, then the running step shows its progress again.
    FBusyTextTimer = new QTimer(this);
    FBusyTextTimer->setSingleShot(true);
    connect(FBusyTextTimer, &QTimer::timeout, this, [this] {
        lblStatus->setText(QString::fromStdString(FStepStatus));
        lblStatus->repaint();
    });

    setTabOrder(btnDownload, btnInstall);
    setTabOrder(btnInstall, btnExit);
    setTabOrder(btnExit, edtRepairCode);
}

// Needs the widgets from CreateComponents, because the steps write to the repair code field, both
// bands, the bar and the Install button.
void TfrmMain::FormCreate(QObject*) {
    FActivityLog = std::make_unique<cb5::TActivityLog>("ServerLogs", "Fetchvault");
    FActivityLog->Active = true;
    LoadServerSettings();
    LoadSettings();
    UpdateCopyright();
    SetBar(0, FBarTotal);
    btnInstall->setEnabled(false);
}

void TfrmMain::LoadServerSettings() {
    // Read into a local first, so an exception here leaves all three folder fields as they were.
    const cb5::TServerFolders folders = cb5::ReadServerFolders();
    FServerFolder = folders.Base;
    FConfigFolder = folders.Config;
    FDataFolder = folders.Data;
}

void TfrmMain::LoadSettings() {
    std::string code;
    {
        // The inner block ends the ini object's life before the field is filled.
        cb5::TIniSettings ini("Fetchvault.ini");
        code = ini.ReadString("Settings", "RepairCode", "");
    }
    edtRepairCode->setText(QString::fromStdString(code));
}

void TfrmMain::UpdateCopyright() {
    lblCopyright->setText(
        QString("Copyright © %1 Tarnwell Software. All rights reserved.").arg(QDate::currentDate().year()));
    lblVersion->setText(QString::fromStdString("Version " + cb5::GetFileVersionString("")));
}

void TfrmMain::edtRepairCodeAltBtnClick(QObject*) {
    edtRepairCode->clear();
}

// Pastes at the cursor and replaces only selected text; a code already in the field is otherwise
// kept.
void TfrmMain::edtRepairCodeButtonClick(QObject*) {
    edtRepairCode->paste();
}

void TfrmMain::btnExitClick(QObject*) {
    // Goes through closeEvent, so Exit is refused during a running step just like the title bar's
    // close button.
    close();
}

void TfrmMain::closeEvent(QCloseEvent* event) {
    bool refused = false;
    // The window closes only if the guarded call returns true and nothing was refused. The &&
    // matters: refused is read after the call has set it.
    event->setAccepted(cb5::RunGuarded([&] { refused = RefuseWhileBusy(); }) && !refused);
}

bool TfrmMain::RefuseWhileBusy() {
    if (!FBusy)
        return false;
    // Written straight to the label and not through SetStatus, which would overwrite FStepStatus,
    // the text the timer has to bring back.
    lblStatus->setText(BusyText);
    lblStatus->repaint();
    // Starting a running timer restarts it, so a second refused click shows the text for the full
    // time again.
    FBusyTextTimer->start(BusyTextMs);
    return true;
}

void TfrmMain::SetStatus(const std::string& AText, bool ARepaint) {
    FStepStatus = AText;
    // A new step text takes the place of a refusal at once, leaving the timer nothing to restore.
    FBusyTextTimer->stop();
    lblStatus->setText(QString::fromStdString(AText));
    if (ARepaint)
        lblStatus->repaint();
}

// The true counts stay here in 64 bits because QProgressBar works in int: 3221225472 bytes, for
// example, exceed its limit of 2147483647.
void TfrmMain::SetBar(int64_t ADone, int64_t ATotal) {
    FBarDone = ADone;
    FBarTotal = ATotal;
    cb5::ScaledProgress(ProgressBar, ADone, ATotal);
}

// Counts on from the last SetBar, which must have set the total: after SetBar(0, 5) the first call
// shows 1 of 5.
void TfrmMain::StepBar() {
    SetBar(FBarDone + 1, FBarTotal);
}

void TfrmMain::ErrorBox(const QString& AText) {
    cb5::ShowMessageBox(this, QMessageBox::Critical, "Error", AText);
}

void TfrmMain::InformationBox(const QString& AText) {
    cb5::ShowMessageBox(this, QMessageBox::Information, "Information", AText);
}

// Enter answers Yes by default, while Escape or closing the box counts as No, so dismissing the
// question never confirms it.
bool TfrmMain::ConfirmBox(const QString& AText) {
    QMessageBox box(QMessageBox::Question, "Confirm", AText, QMessageBox::Yes | QMessageBox::No, this);
    box.setDefaultButton(QMessageBox::Yes);
    box.setEscapeButton(QMessageBox::No);
    cb5::FitMessageBox(box);
    return box.exec() == QMessageBox::Yes;
}
