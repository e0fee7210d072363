// The backup dialog: what it lists, and what OK and Cancel give back.

#include "WizardTestSupport.h"

#include "BackupFiles.h"
#include "FormSelectBackups.h"

#include <QDateTime>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include <gtest/gtest.h>

using namespace cb5test;
namespace fs = std::filesystem;

namespace {

// Reads the file column from the top row down, so a test compares the order the user sees. Each
// row must already hold an item in that column, because item() gives null for an empty cell.
std::vector<std::string> FileColumn(const TfrmSelectBackups& d) {
    std::vector<std::string> names;
    for (int row = 0; row < d.grdBackups->rowCount(); ++row)
        names.push_back(Text(d.grdBackups->item(row, TfrmSelectBackups::colBackupFile)->text()));
    return names;
}

// A real click on the column's header, as the user makes it: press and release on the header's viewport.
void ClickHeader(const TfrmSelectBackups& d, int column) {
    QHeaderView* header = d.grdBackups->horizontalHeader();
    const QPoint at(header->sectionViewportPosition(column) + header->sectionSize(column) / 2,
                    header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    QApplication::processEvents();
}

class BackupDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(Folder);
        // Three names must stay out of the list: "notes.txt", "backup", which has no dot, and
        // "DBConfigX.txt", where the X stands in place of the dot. "DBConfig.x.backup" fits both
        // patterns on purpose.
        for (const char* name :
             {"b.backup", "A.BACKUP", "DBConfig.config", "dbconfig.old", "DBConfig.x.backup",
              ".hidden.backup", "notes.txt", "backup", "DBConfigX.txt"})
            WriteFileBytes(Folder / name, "x");
        // A directory whose name fits the pattern; the tests expect it in the list like a file.
        fs::create_directory(Folder / "old.backup");
    }

    // Has to stay above Folder: members are initialized in the order of their declaration, and
    // Folder's initializer calls Home.Root().
    ScratchHome Home;
    fs::path Folder = Home.Root() / "backups";
};

} // namespace

// Of the ten entries made in SetUp seven fit a pattern, and the one that fits both is listed
// twice, which gives eight rows. The first five are the .backup names and the last three the
// DBConfig names; each block is sorted on its own without regard to case, so "A.BACKUP" comes
// before "b.backup".
TEST_F(BackupDialogTest, ListsBothPatternsInOrderWithEveryKindOfEntry) {
    TfrmSelectBackups d;
    d.FBackupFolder = Folder.string();
    d.show();
    QApplication::processEvents();
    EXPECT_EQ(FileColumn(d), (std::vector<std::string>{".hidden.backup", "A.BACKUP", "b.backup",
                                                       "DBConfig.x.backup", "old.backup", "DBConfig.config",
                                                       "dbconfig.old", "DBConfig.x.backup"}));
    EXPECT_FALSE(d.lblEmptyGrid->isVisible());
    for (int row = 0; row < d.grdBackups->rowCount(); ++row)
        EXPECT_EQ(d.grdBackups->item(row, TfrmSelectBackups::colBackupSelected)->checkState(), Qt::Unchecked);
    EXPECT_EQ(Text(d.grdBackups->horizontalHeaderItem(1)->text()), "Backup File");
    EXPECT_EQ(Text(d.grdBackups->horizontalHeaderItem(2)->text()), "Date");
    // OK is first in the tab order and so holds the focus; no date is cut off.
    EXPECT_EQ(d.focusWidget(), d.btnOk);
    for (int row = 0; row < d.grdBackups->rowCount(); ++row) {
        const QString date = d.grdBackups->item(row, TfrmSelectBackups::colBackupDate)->text();
        // Strictly less, since a text exactly as wide as the column would leave no room for the
        // cell's margins.
        EXPECT_LT(d.grdBackups->fontMetrics().horizontalAdvance(date),
                  d.grdBackups->columnWidth(TfrmSelectBackups::colBackupDate))
            << Text(date);
    }
}

TEST_F(BackupDialogTest, HeaderClicksSortAscendingFirstThenReverse) {
    TfrmSelectBackups d;
    d.FBackupFolder = Folder.string();
    d.show();
    QApplication::processEvents();
    // Alphabetic as the grid compares text: capitals before small letters.
    const std::vector<std::string> ascending{".hidden.backup",    "A.BACKUP",          "DBConfig.config",
                                             "DBConfig.x.backup", "DBConfig.x.backup", "b.backup",
                                             "dbconfig.old",      "old.backup"};
    const std::vector<std::string> descending(ascending.rbegin(), ascending.rend());
    ClickHeader(d, TfrmSelectBackups::colBackupFile);
    EXPECT_EQ(FileColumn(d), ascending);
    ClickHeader(d, TfrmSelectBackups::colBackupFile);
    EXPECT_EQ(FileColumn(d), descending);
    ClickHeader(d, TfrmSelectBackups::colBackupFile);
    EXPECT_EQ(FileColumn(d), ascending);

    // The first click on another column sorts that one ascending, whatever the last order was.
    ClickHeader(d, TfrmSelectBackups::colBackupFile);
    d.grdBackups->item(0, TfrmSelectBackups::colBackupDate)->setText("2");
    d.grdBackups->item(1, TfrmSelectBackups::colBackupDate)->setText("1");
    for (int row = 2; row < d.grdBackups->rowCount(); ++row)
        d.grdBackups->item(row, TfrmSelectBackups::colBackupDate)->setText("3");
    ClickHeader(d, TfrmSelectBackups::colBackupDate);
    EXPECT_EQ(Text(d.grdBackups->item(0, TfrmSelectBackups::colBackupDate)->text()), "1");
    EXPECT_EQ(Text(d.grdBackups->item(1, TfrmSelectBackups::colBackupDate)->text()), "2");
    EXPECT_EQ(d.grdBackups->horizontalHeader()->sortIndicatorOrder(), Qt::AscendingOrder);
}

TEST_F(BackupDialogTest, TickColumnClicksPutUntickedFirstThenTickedFirst) {
    TfrmSelectBackups d;
    d.FBackupFolder = Folder.string();
    d.show();
    QApplication::processEvents();
    d.grdBackups->item(0, TfrmSelectBackups::colBackupSelected)->setCheckState(Qt::Checked);
    const int last = d.grdBackups->rowCount() - 1;
    ClickHeader(d, TfrmSelectBackups::colBackupSelected);
    EXPECT_EQ(d.grdBackups->item(last, TfrmSelectBackups::colBackupSelected)->checkState(), Qt::Checked);
    EXPECT_EQ(Text(d.grdBackups->item(last, TfrmSelectBackups::colBackupFile)->text()), ".hidden.backup");
    ClickHeader(d, TfrmSelectBackups::colBackupSelected);
    EXPECT_EQ(d.grdBackups->item(0, TfrmSelectBackups::colBackupSelected)->checkState(), Qt::Checked);
    EXPECT_EQ(d.grdBackups->item(last, TfrmSelectBackups::colBackupSelected)->checkState(), Qt::Unchecked);
}

TEST_F(BackupDialogTest, OkAfterResortingGivesTickedNamesInTheNewOrderDuplicatesIncluded) {
    TfrmSelectBackups d;
    d.FBackupFolder = Folder.string();
    d.show();
    QApplication::processEvents();
    for (int row = 0; row < d.grdBackups->rowCount(); ++row) {
        const std::string name = Text(d.grdBackups->item(row, TfrmSelectBackups::colBackupFile)->text());
        if (name == "A.BACKUP" || name == "DBConfig.x.backup" || name == "old.backup")
            d.grdBackups->item(row, TfrmSelectBackups::colBackupSelected)->setCheckState(Qt::Checked);
    }
    // Twice on the file column: descending.
    ClickHeader(d, TfrmSelectBackups::colBackupFile);
    ClickHeader(d, TfrmSelectBackups::colBackupFile);
    d.btnOk->click();
    EXPECT_EQ(d.result(), QDialog::Accepted);
    EXPECT_EQ(d.FBackupList,
              (std::vector<std::string>{"old.backup", "DBConfig.x.backup", "DBConfig.x.backup", "A.BACKUP"}));
}

TEST(BackupDialogEmpty, ShowsNoBackupsFoundAndOkGivesNothing) {
    ScratchHome home;
    // One folder exists but is empty, the other is never created; the dialog must treat both
    // alike. OK still gives Accepted here, so a caller learns that nothing was chosen only from
    // the empty list.
    for (const fs::path& folder : {home.Root() / "empty", home.Root() / "missing"}) {
        if (folder.filename() == "empty")
            fs::create_directories(folder);
        TfrmSelectBackups d;
        d.FBackupFolder = folder.string();
        d.show();
        QApplication::processEvents();
        EXPECT_EQ(d.grdBackups->rowCount(), 0);
        EXPECT_TRUE(d.lblEmptyGrid->isVisible());
        EXPECT_EQ(Text(d.lblEmptyGrid->text()), "No backups found.");
        d.btnOk->click();
        EXPECT_EQ(d.result(), QDialog::Accepted);
        EXPECT_TRUE(d.FBackupList.empty());
    }
}

TEST(BackupDialogCancel, EscAndCancelRejectWithAnEmptyList) {
    ScratchHome home;
    WriteFileBytes(home.Root() / "a.backup", "x");
    for (bool byEsc : {false, true}) {
        TfrmSelectBackups d;
        d.FBackupFolder = home.Root().string();
        // exec() blocks until the dialog closes, so the action is queued first and runs inside the
        // dialog's own event loop. The captured locals outlive it, as exec() returns before they
        // go out of scope.
        QTimer::singleShot(0, &d, [&] {
            // A tick is set before leaving, to show that rejecting the dialog does not pass it on.
            // Row 0 exists because of "a.backup".
            d.grdBackups->item(0, 0)->setCheckState(Qt::Checked);
            if (byEsc) {
                // Sent straight to the dialog, so the case does not depend on which widget has the
                // focus; QDialog turns Esc into a reject.
                QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
                QApplication::sendEvent(&d, &esc);
            } else {
                d.btnCancel->click();
            }
        });
        EXPECT_EQ(d.exec(), QDialog::Rejected) << byEsc;
        EXPECT_TRUE(d.FBackupList.empty());
    }
}

TEST(BackupDate, ShortDateAndLongTimeWithoutTimeAtMidnight) {
    const QLocale locale = QLocale::system();
    const QDate day(2021, 11, 20);
    EXPECT_EQ(TfrmSelectBackups::FormatBackupDate(QDateTime(day, QTime(0, 0))),
              locale.toString(day, QLocale::ShortFormat));
    // The hour is 0 but the time is not midnight, so a test of the hour alone would wrongly drop
    // the time. Minutes and seconds are checked rather than the hour, which a 12-hour locale shows
    // as 12.
    const QString withTime = TfrmSelectBackups::FormatBackupDate(QDateTime(day, QTime(0, 30, 31)));
    EXPECT_TRUE(withTime.startsWith(locale.toString(day, QLocale::ShortFormat) + " ")) << Text(withTime);
    EXPECT_TRUE(withTime.contains("30")) << Text(withTime);
    EXPECT_TRUE(withTime.contains("31")) << Text(withTime);
}

TEST(BackupPattern, WindowsWildcardRules) {
    // The less obvious rows: "DBConfig.*" also takes "dbconfig", which has no dot at all, but not
    // "DBConfigX"; "*" may stand for nothing, as in ".backup"; and a pattern has to reach the end
    // of the name, which rules out "x.backup.zip".
    struct Case {
        const char *name, *pattern;
        bool match;
    } cases[] = {
        {"x.backup", "*.backup", true},      {"X.BACKUP", "*.backup", true},
        {"x.backup.zip", "*.backup", false}, {"DBConfig.config", "DBConfig.*", true},
        {"dbconfig", "DBConfig.*", true},    {"DBConfigX", "DBConfig.*", false},
        {".backup", "*.backup", true},       {"a.b", "?.b", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cb5::MatchesFilePattern(c.name, c.pattern), c.match) << c.name << " ~ " << c.pattern;
}
