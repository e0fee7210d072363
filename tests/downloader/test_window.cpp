// The Fetchvault window at start: its texts, the ini values it reads, the field buttons and Exit.

#include "CommonMethods.h"
#include "DownloaderTestSupport.h"

#include <QClipboard>
#include <QDate>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using namespace cb5test;

namespace {

TEST(FetchvaultWindow, StartsReadyWithTheDefaultFolders) {
    FetchHome home;
    auto window = home.MakeWindow();

    EXPECT_EQ(Text(window->windowTitle()), "Callbook 5 Database Download");
    EXPECT_EQ(window->size(), QSize(665, 337));
    EXPECT_EQ(Text(window->findChild<QLabel*>("lblStatus")->text()), "Ready.");
    EXPECT_EQ(window->findChild<QProgressBar*>("ProgressBar")->value(), 0);
    EXPECT_FALSE(window->findChild<QPushButton*>("btnInstall")->isEnabled());
    EXPECT_TRUE(window->findChild<QPushButton*>("btnDownload")->isEnabled());
    EXPECT_TRUE(window->findChild<QLineEdit*>("edtRepairCode")->text().isEmpty());
    EXPECT_EQ(Text(window->findChild<QLabel*>("lblVersion")->text()),
              "Version " + cb5::GetFileVersionString(""));
    // The expected year is taken from today's date instead of being written out, so the check
    // keeps holding from year to year.
    EXPECT_TRUE(window->findChild<QLabel*>("lblCopyright")
                    ->text()
                    .contains(QString::number(QDate::currentDate().year())));
    EXPECT_TRUE(window->findChild<QLabel*>("HTMLabel1")->text().startsWith("Use this program to download"));

    // With no ini files in the scratch home, the server folder falls back to this path under
    // ProgramData, and Config and Data are derived from it.
    const std::string base = (home.Home.ProgramData() / "Tarnwell Software" / "Callbook5Server").string();
    EXPECT_EQ(window->FServerFolder, base);
    EXPECT_EQ(window->FConfigFolder, base + "/Config");
    EXPECT_EQ(window->FDataFolder, base + "/Data");
    // Start-up writes nothing to the log.
    EXPECT_FALSE(fs::exists(window->FActivityLog->LogFilePath()));
}

TEST(FetchvaultWindow, ReadsTheFoldersAndTheRepairCodeAsStored) {
    FetchHome home;
    // BaseFolder ends in a slash on purpose. The stored text is used as it stands, so the data
    // folder becomes "/srv/cb5/" + "/Data" = "/srv/cb5//Data", while a stored ConfigFolder
    // replaces the derived one entirely.
    home.Home.WriteIni("Callbook5Server.ini", "[Folders]\nBaseFolder=/srv/cb5/\nConfigFolder=/etc/cb5conf\n");
    home.Home.WriteIni("Fetchvault.ini", "[Settings]\nRepairCode=AbC 12\n");
    auto window = home.MakeWindow();

    EXPECT_EQ(window->FServerFolder, "/srv/cb5/");
    EXPECT_EQ(window->FDataFolder, "/srv/cb5//Data");
    EXPECT_EQ(window->FConfigFolder, "/etc/cb5conf");
    EXPECT_EQ(Text(window->edtRepairCode->text()), "AbC 12");

    // The field has no length limit.
    const std::string longCode(40000, 'k');
    // The ini is read while a window is being made, so the rewritten file shows up in a new window
    // and needs no reload of the first.
    home.Home.WriteIni("Fetchvault.ini", "[Settings]\nRepairCode=" + longCode + "\n");
    EXPECT_EQ(Text(home.MakeWindow()->edtRepairCode->text()), longCode);
}

TEST(FetchvaultWindow, AStartUpErrorGoesToTheErrorHandlerAndLeavesInstallDisabled) {
    FetchHome home;
    // A settings file that exists but cannot be read.
    fs::create_directories(home.Home.ProductFolder() / "Fetchvault.ini");
    // The watcher has to exist and hold its answer before the window is made, because a modal
    // dialog during start-up would otherwise wait for a click that never comes.
    ModalWatcher watcher;
    watcher.Answer(QMessageBox::Ignore); // "Continue" in the unexpected-error dialog

    auto window = home.MakeWindow();
    // This is an ASSERT because the next lines index the first box. The wait allows for a dialog
    // that only appears once events are processed.
    ASSERT_TRUE(WaitUntil([&] { return watcher.Boxes().size() == 1; }));
    EXPECT_EQ(Text(watcher.Boxes()[0].title), "Fetchvault");
    EXPECT_NE(Text(watcher.Boxes()[0].text).find("Fetchvault.ini"), std::string::npos);
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(window->btnInstall->isEnabled());
}

TEST(FetchvaultWindow, ClearEmptiesAndPasteReplacesOnlyTheSelection) {
    FetchHome home;
    auto window = home.MakeWindow();
    // Both buttons are children of the edit field itself and are found by object name, so renaming
    // them breaks this lookup.
    auto* paste = window->edtRepairCode->findChild<QToolButton*>("edtRepairCodeButton");
    auto* clear = window->edtRepairCode->findChild<QToolButton*>("edtRepairCodeAltBtn");
    ASSERT_TRUE(paste && clear);
    EXPECT_EQ(Text(paste->toolTip()), "Paste from clipboard");
    EXPECT_EQ(Text(clear->toolTip()), "Clear");

    window->edtRepairCode->setText("abcdef");
    // Start 1 and length 2 select "bc". Pasting "XY" over it leaves "a" + "XY" + "def"; a paste
    // that replaced the whole field would give just "XY".
    window->edtRepairCode->setSelection(1, 2);
    QApplication::clipboard()->setText("XY");
    paste->click();
    EXPECT_EQ(Text(window->edtRepairCode->text()), "aXYdef");

    clear->click();
    EXPECT_TRUE(window->edtRepairCode->text().isEmpty());
}

TEST(FetchvaultWindow, ExitClosesWithoutSavingTheCode) {
    FetchHome home;
    auto window = home.MakeWindow();
    window->edtRepairCode->setText("TYPED");
    window->btnExit->click();
    EXPECT_FALSE(window->isVisible());
    // Two checks cover the unsaved code: no ini file appears on disk, and a second window from the
    // same home starts with an empty field.
    EXPECT_FALSE(fs::exists(home.Home.ProductFolder() / "Fetchvault.ini"));

    auto again = home.MakeWindow();
    EXPECT_TRUE(again->edtRepairCode->text().isEmpty());
}

TEST(FetchvaultWindow, AnEmptyCodeOrANoStopsBeforeAnythingIsLogged) {
    FetchHome home;
    auto window = home.MakeWindow();
    ModalWatcher watcher;

    // Each answer is queued before its click, since the click does not return until the modal box
    // is closed. The first click meets an empty field, the second a filled one that is then
    // declined.
    watcher.Answer(QMessageBox::Ok);
    window->btnDownload->click();
    window->edtRepairCode->setText("CODE");
    watcher.Answer(QMessageBox::No);
    window->btnDownload->click();

    ASSERT_EQ(watcher.Boxes().size(), 2u);
    EXPECT_EQ(Text(watcher.Boxes()[0].text), "Please enter your Repair Code.");
    EXPECT_EQ(watcher.Boxes()[0].icon, QMessageBox::Critical);
    EXPECT_EQ(Text(watcher.Boxes()[1].text), "Are you sure you want to download your repaired database?");
    EXPECT_EQ(watcher.Boxes()[1].buttons, QMessageBox::Yes | QMessageBox::No);
    EXPECT_EQ(Text(window->lblStatus->text()), "Ready.");
    EXPECT_FALSE(fs::exists(window->FActivityLog->LogFilePath()));
}

TEST(FetchvaultWindow, TheBarFollowsTransfersOfMoreThan2GiBWithoutWrapping) {
    FetchHome home;
    auto window = home.MakeWindow();
    // The shift is done in 64 bits. 3 GiB is 3221225472, more than a signed 32-bit int can hold,
    // and QProgressBar takes only int values, so raw byte counts cannot be passed to it.
    const int64_t GiB = int64_t(1) << 30;
    struct Case {
        int64_t done, total;
        double fraction;
    } cases[] = {{512, 1024, 0.5}, {3 * GiB, 4 * GiB, 0.75}, {5 * GiB, 5 * GiB, 1.0}, {0, 6 * GiB, 0.0}};
    for (const Case& c : cases) {
        // The progress handler is called directly, so these sizes are tested without any transfer.
        window->FTPProgress(window.get(), c.done, c.total);
        const QProgressBar* bar = window->ProgressBar;
        // The maximum is checked first because it is the divisor below. Comparing value / maximum
        // leaves the bar free to use any scale, as long as 3 GiB of 4 GiB comes out as 0.75.
        ASSERT_GT(bar->maximum(), 0) << c.total;
        EXPECT_GE(bar->value(), 0) << c.done;
        EXPECT_NEAR(double(bar->value()) / bar->maximum(), c.fraction, 1e-6) << c.done << " of " << c.total;
    }
}

} // namespace
