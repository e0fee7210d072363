// The wizard's pages, buttons and checks, driven through its buttons.

#include "WizardTestSupport.h"

#include "FormSelectBackups.h"
#include "MessageBoxes.h"
#include "WindowFont.h"

#include <QCheckBox>
#include <QDate>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QTimer>

#include <gtest/gtest.h>

using namespace cb5test;

namespace {

// The tests fill this by position, so the field order matters: {false, true, true, false} means
// that only Next and Cancel are enabled.
struct ButtonStates {
    bool previous, next, cancel, finish;
};

ButtonStates StatesOf(const TfrmMain& w) {
    return {w.btnPrevious->isEnabled(), w.btnNext->isEnabled(), w.btnCancel->isEnabled(),
            w.btnFinish->isEnabled()};
}

// Compares each button separately so that a failure names the button and, through `where`, the
// step of the test. The settings button has no field in ButtonStates because it must be enabled at
// every step checked.
void ExpectStates(const TfrmMain& w, ButtonStates want, const char* where) {
    const ButtonStates got = StatesOf(w);
    EXPECT_EQ(got.previous, want.previous) << where << ": Previous";
    EXPECT_EQ(got.next, want.next) << where << ": Next";
    EXPECT_EQ(got.cancel, want.cancel) << where << ": Cancel";
    EXPECT_EQ(got.finish, want.finish) << where << ": Finish";
    EXPECT_TRUE(w.RzBitBtn1->isEnabled()) << where << ": Settings";
}

class WizardTest : public ::testing::Test {
protected:
    // The files must exist before a test calls MakeWindow, because the window takes its start
    // values from them. Transfer mode 0 and time-out 45 differ from the defaults of 1 and 120, so
    // a test can tell a stored value from a default.
    void SetUp() override {
        Env.WriteServerIni();
        Env.Home.WriteIni("Sendvault.ini", "[UserDetails]\nName=Front Desk\nEmail=desk@example.org\n"
                                           "[Settings]\nActiveTransferMode=0\nTimeout=45\n");
    }

    // GoogleTest builds a new fixture for each test, so the home is set up afresh and one test's
    // changes do not reach the next.
    WizardHome Env;
};

} // namespace

TEST_F(WizardTest, StartsOnTheWelcomePageWithTheStoredValues) {
    auto w = Env.MakeWindow();
    EXPECT_EQ(Text(w->windowTitle()), "Callbook 5 Database Uploader");
    EXPECT_EQ(w->size(), QSize(786, 473));
    EXPECT_EQ(w->WizardPages->currentWidget(), w->tabWelcome);
    EXPECT_TRUE(w->chkIncludeBackups->isChecked());
    EXPECT_EQ(Text(w->edtName->text()), "Front Desk");
    EXPECT_EQ(Text(w->edtEmail->text()), "desk@example.org");
    EXPECT_EQ(w->FTransferMode, 0);
    EXPECT_EQ(w->FTimeOut, 45);
    EXPECT_EQ(w->FServerFolder, Env.ServerFolder().string());
    EXPECT_EQ(w->FDataFolder, Env.ServerFolder().string() + "/Data");
    EXPECT_EQ(w->FBackupFolder, Env.BackupFolder().string());
    ExpectStates(*w, {false, true, true, false}, "start");
    // In Qt a default or auto-default button can be pressed by Enter from elsewhere in a dialog.
    // Both properties must be off for Enter to press nothing.
    for (QPushButton* b : {w->RzBitBtn1, w->btnPrevious, w->btnNext, w->btnCancel, w->btnFinish})
        EXPECT_FALSE(b->isDefault() || b->autoDefault()) << Text(b->objectName());
    // Centred on the screen; the progress bar empty, not Qt's busy bar.
    const QPoint offCentre = w->geometry().center() - w->screen()->geometry().center();
    // The horizontal and vertical offsets are added together, so 3 pixels off each way still
    // passes. This leaves room for rounding and for window frames.
    EXPECT_LE(offCentre.manhattanLength(), 6) << offCentre.x() << "," << offCentre.y();
    // Qt draws the busy bar when minimum and maximum are both zero, so the range must not be empty
    // even before any work starts.
    EXPECT_GT(w->ProgressBar->maximum(), w->ProgressBar->minimum());
    const std::string version = Text(w->pnlCopyright->text());
    // Searching backwards from position 0 can only match at the very start, so this checks the
    // prefix.
    EXPECT_EQ(version.rfind("Version ", 0), 0u) << version;
    EXPECT_NE(version.find(std::to_string(QDate::currentDate().year())), std::string::npos) << version;
}

// Removes both files that SetUp wrote. The server folders then fall back to the program data
// folder, while the backups fall back to the product folder.
TEST_F(WizardTest, DefaultsWithoutTheIniFiles) {
    std::filesystem::remove(Env.Home.ProductFolder() / "Callbook5Server.ini");
    std::filesystem::remove(Env.Home.ProductFolder() / "Sendvault.ini");
    auto w = Env.MakeWindow();
    const std::string base = (Env.Home.ProgramData() / "Tarnwell Software" / "Callbook5Server").string();
    EXPECT_EQ(w->FServerFolder, base);
    EXPECT_EQ(w->FConfigFolder, base + "/Config");
    EXPECT_EQ(w->FDataFolder, base + "/Data");
    EXPECT_EQ(w->FBackupFolder, (Env.Home.ProductFolder() / "Backups").string());
    EXPECT_TRUE(w->edtName->text().isEmpty());
    EXPECT_EQ(w->FTransferMode, 1);
    EXPECT_EQ(w->FTimeOut, 120);
    // Starting up with defaults must not write them out as a settings file.
    EXPECT_FALSE(std::filesystem::exists(Env.Home.ProductFolder() / "Sendvault.ini"));
}

// Each page's text is shown whole, and nothing on the page lies over it or outside the page.
TEST_F(WizardTest, PageTextsAreShownWhole) {
    auto w = Env.MakeWindow();
    for (QWidget* page : {w->tabWelcome, w->tabUserDetails, w->tabCompress, w->tabUpload, w->tabFinished}) {
        SCOPED_TRACE(Text(page->objectName()));
        const auto* text = page->findChild<QLabel*>(page->objectName() + "Text");
        ASSERT_NE(text, nullptr);
        EXPECT_GE(text->height(), text->heightForWidth(text->width()));
        // The heading: 12 points (16 pixels, as the window's font is unscaled), bold, one line.
        QTextDocument doc;
        doc.setDefaultFont(text->font());
        doc.setHtml(text->text());
        doc.setTextWidth(text->width());
        doc.size();
        const QTextBlock heading = doc.begin();
        const QTextFragment headingText = heading.begin().fragment();
        EXPECT_EQ(headingText.charFormat().font().pixelSize(), 16);
        EXPECT_TRUE(headingText.charFormat().font().bold());
        EXPECT_GE(heading.layout()->lineAt(0).textLength(), headingText.length()) << Text(headingText.text());
        for (const QWidget* child : page->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (child == text)
                continue;
            EXPECT_GT(child->y(), text->geometry().bottom()) << Text(child->objectName());
            EXPECT_TRUE(QRect(QPoint(0, 0), w->WizardPages->size()).contains(child->geometry()))
                << Text(child->objectName());
        }
    }
}

TEST_F(WizardTest, EachPageSetsItsButtonsAndTimers) {
    auto w = Env.MakeWindow();
    // With the box unticked, Next goes straight to the user details and opens no backup dialog
    // that the test would have to answer.
    w->chkIncludeBackups->setChecked(false);
    w->btnNext->click();
    ASSERT_EQ(w->WizardPages->currentWidget(), w->tabUserDetails);
    ExpectStates(*w, {true, true, true, false}, "user details");
    EXPECT_EQ(w->focusWidget(), w->edtName);

    w->btnNext->click();
    ASSERT_EQ(w->WizardPages->currentWidget(), w->tabCompress);
    ExpectStates(*w, {false, false, true, false}, "compress");
    EXPECT_TRUE(w->CompressTimer->isActive());
    EXPECT_EQ(w->CompressTimer->interval(), 2000);
    // Stopped before its two seconds are up, so that its handler cannot run during the rest of the
    // test. The same goes for the upload timer below.
    w->CompressTimer->stop();

    // Next is disabled on the compress page, so the test switches to the later pages directly.
    w->SetActivePage(w->tabUpload);
    ExpectStates(*w, {false, false, true, false}, "upload");
    EXPECT_TRUE(w->FTPTimer->isActive());
    EXPECT_EQ(w->FTPTimer->interval(), 2000);
    w->FTPTimer->stop();

    w->SetActivePage(w->tabFinished);
    ExpectStates(*w, {false, false, false, true}, "finished");
    EXPECT_FALSE(w->FServiceWasRunning);
}

// Both boxes start empty, yet only the name is complained about, which shows the order of the
// checks. The checks look for empty text and do not trim: two spaces pass as a name and one space
// as an email address.
TEST_F(WizardTest, NameIsCheckedBeforeEmailAndBlanksCount) {
    auto w = Env.MakeWindow();
    w->chkIncludeBackups->setChecked(false);
    w->btnNext->click();
    w->edtName->clear();
    w->edtEmail->clear();

    ModalWatcher watcher;
    // The answer is lined up before the click, because a modal message box holds up click() until
    // it is closed.
    watcher.Answer(QMessageBox::Ok);
    w->btnNext->click();
    ASSERT_EQ(watcher.Boxes().size(), 1u);
    EXPECT_EQ(Text(watcher.Boxes()[0].text), "Please enter your name or your business name.");
    EXPECT_EQ(watcher.Boxes()[0].icon, QMessageBox::Critical);
    EXPECT_EQ(watcher.Boxes()[0].buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    EXPECT_EQ(w->focusWidget(), w->edtName);
    EXPECT_EQ(w->WizardPages->currentWidget(), w->tabUserDetails);

    w->edtName->setText("  ");
    watcher.Answer(QMessageBox::Ok);
    w->btnNext->click();
    ASSERT_EQ(watcher.Boxes().size(), 2u);
    EXPECT_EQ(Text(watcher.Boxes()[1].text), "Please enter your email address.");
    EXPECT_EQ(w->focusWidget(), w->edtEmail);
    EXPECT_EQ(w->WizardPages->currentWidget(), w->tabUserDetails);
    // The name has passed its check by now but is not taken over yet. Both values are stored only
    // once the page is left.
    EXPECT_TRUE(w->FUsername.empty());

    w->edtEmail->setText(" ");
    // No answer is prepared here, as no box is expected; the count of boxes must stay at two.
    w->btnNext->click();
    EXPECT_EQ(watcher.Boxes().size(), 2u);
    EXPECT_EQ(w->WizardPages->currentWidget(), w->tabCompress);
    w->CompressTimer->stop();
    EXPECT_EQ(w->FUsername, "  ");
    EXPECT_EQ(w->FEmail, " ");
    // Leaving the page writes the settings file. The spaces in the name are kept, and the transfer
    // mode and time-out from SetUp are written back unchanged.
    const std::string ini = ReadFileBytes(Env.Home.ProductFolder() / "Sendvault.ini");
    EXPECT_NE(ini.find("Name=  \r\n"), std::string::npos) << ini;
    EXPECT_NE(ini.find("ActiveTransferMode=0\r\n"), std::string::npos) << ini;
    EXPECT_NE(ini.find("Timeout=45\r\n"), std::string::npos) << ini;
}

TEST_F(WizardTest, PreviousReturnsToWelcomeKeepingEverything) {
    auto w = Env.MakeWindow();
    w->chkIncludeBackups->setChecked(false);
    // Set by hand because the unticked box skips the dialog that would otherwise fill the list.
    w->FBackupList = {"kept.backup"};
    w->btnNext->click();
    w->edtName->setText("Changed");
    w->btnPrevious->click();
    EXPECT_EQ(w->WizardPages->currentWidget(), w->tabWelcome);
    ExpectStates(*w, {false, true, true, false}, "welcome again");
    EXPECT_EQ(Text(w->edtName->text()), "Changed");
    EXPECT_EQ(w->FBackupList, std::vector<std::string>{"kept.backup"});
}

// Goes through the dialog three ways: cancelled, confirmed and skipped. The list starts with a
// name that matches no file in the folder, so it is clear whether it was kept, replaced or added
// to.
TEST_F(WizardTest, BackupDialogOkReplacesTheListAndCancelKeepsIt) {
    WriteFileBytes(Env.BackupFolder() / "one.backup", "1");
    WriteFileBytes(Env.BackupFolder() / "two.backup", "2");
    auto w = Env.MakeWindow();
    w->FBackupList = {"earlier.backup"};

    ModalWatcher watcher;
    QString folderSeen;
    watcher.HandleDialog([&](QWidget* dialog) {
        auto* d = qobject_cast<TfrmSelectBackups*>(dialog);
        ASSERT_NE(d, nullptr);
        // Copied out while the dialog is open, because the test looks at it only after click() has
        // returned and the dialog may be gone by then.
        folderSeen = QString::fromStdString(d->FBackupFolder);
        d->btnCancel->click();
    });
    w->btnNext->click();
    EXPECT_EQ(Text(folderSeen), Env.BackupFolder().string());
    EXPECT_EQ(w->FBackupList, std::vector<std::string>{"earlier.backup"});
    EXPECT_EQ(w->WizardPages->currentWidget(), w->tabUserDetails);

    w->btnPrevious->click();
    watcher.HandleDialog([](QWidget* dialog) {
        auto* d = static_cast<TfrmSelectBackups*>(dialog);
        // Row 1 is the second row and must be two.backup, so the grid has to list one.backup
        // first. After OK the list holds just this name, without the earlier one.
        d->grdBackups->item(1, TfrmSelectBackups::colBackupSelected)->setCheckState(Qt::Checked);
        d->btnOk->click();
    });
    w->btnNext->click();
    EXPECT_EQ(w->FBackupList, std::vector<std::string>{"two.backup"});

    // Unticked: no dialog, the earlier choice stays.
    w->btnPrevious->click();
    w->chkIncludeBackups->setChecked(false);
    w->btnNext->click();
    EXPECT_EQ(w->FBackupList, std::vector<std::string>{"two.backup"});
}

TEST_F(WizardTest, EnterAndEscPressNothing) {
    auto w = Env.MakeWindow();
    w->activateWindow();
    // Lets the activation reach the window before the keys are sent.
    QApplication::processEvents();
    for (int key : {Qt::Key_Return, Qt::Key_Escape}) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        // sendEvent delivers straight to the given widget. If the name box is not showing, the
        // window gets the key instead; the cast gives both branches of the conditional a common
        // type.
        QApplication::sendEvent(w->edtName->isVisible() ? static_cast<QWidget*>(w->edtName) : w.get(),
                                &press);
        QKeyEvent windowPress(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(w.get(), &windowPress);
    }
    QApplication::processEvents();
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(w->WizardPages->currentWidget(), w->tabWelcome);
}

// Cancel must end the event loop with code 0 and leave the window as it is. The visible window,
// the untouched list and the unset FAborted together show that the close handler did not run;
// FinishClosesTheWindow shows the list being emptied on a close.
TEST_F(WizardTest, CancelEndsTheLoopWithoutTheCloseHandler) {
    auto w = Env.MakeWindow();
    w->FBackupList = {"still.backup"};
    // The zero delay puts the click off until exec() is running, since ending a loop that has not
    // started would have no effect.
    QTimer::singleShot(0, w->btnCancel, [&] { w->btnCancel->click(); });
    // A safety net so a broken Cancel fails the test instead of hanging it.
    // It dies with the test, so it cannot end a later test's loop.
    QTimer safety;
    safety.setSingleShot(true);
    QObject::connect(&safety, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    safety.start(5000);
    // The exit code tells the two ways out apart: 0 comes from Cancel and 99 from the safety
    // timer.
    EXPECT_EQ(QCoreApplication::exec(), 0);
    EXPECT_FALSE(w->FAborted);
    EXPECT_EQ(w->FBackupList, std::vector<std::string>{"still.backup"});
    EXPECT_TRUE(w->isVisible());
}

TEST_F(WizardTest, FinishClosesTheWindow) {
    auto w = Env.MakeWindow();
    w->FBackupList = {"x.backup"};
    // Finish is enabled only on this page among those tested, and click() does nothing on a
    // disabled button.
    w->SetActivePage(w->tabFinished);
    w->btnFinish->click();
    EXPECT_FALSE(w->isVisible());
    EXPECT_TRUE(w->FBackupList.empty());
}

// Does not use the WizardTest fixture, whose SetUp would put a proper Sendvault.ini where this
// test needs a directory. A directory of that name exists but cannot be read as a file, even by a
// user whom file permissions would not stop.
TEST(WizardStartUp, AnUnreadableSettingsFileGoesToTheErrorHandler) {
    WizardHome home;
    home.WriteServerIni();
    // A settings file that exists but cannot be read.
    std::filesystem::create_directories(home.Home.ProductFolder() / "Sendvault.ini");
    ModalWatcher watcher;
    watcher.Answer(QMessageBox::Ignore); // "Continue" in the unexpected-error dialog

    auto window = home.MakeWindow();
    // The box may come up only when events are processed, so the test waits for it and does not
    // expect it as soon as MakeWindow returns.
    ASSERT_TRUE(WaitUntil([&] { return watcher.Boxes().size() == 1; }));
    EXPECT_NE(Text(watcher.Boxes()[0].text).find("Sendvault.ini"), std::string::npos);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->WizardPages->currentWidget(), window->tabWelcome);
}

TEST(MessageBoxes, WideEnoughForTheirTitleInTheWindowsFont) {
    QMessageBox box(QMessageBox::NoIcon, "Callbook 5 Database Upload", "Notification sent.\n",
                    QMessageBox::Ok);
    cb5::FitMessageBox(box);
    box.show();
    QApplication::processEvents();
    QFont bold = cb5::SegoeUiFont(15);
    bold.setBold(true);
    // The title and room for the title bar's icon and close button.
    EXPECT_GT(box.width(), QFontMetrics(bold).horizontalAdvance(box.windowTitle()) + 100);
    const auto* label = box.findChild<QLabel*>("qt_msgbox_label");
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->font().pixelSize(), 15);
}
