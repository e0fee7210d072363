// The settings dialog as the wizard runs it.

#include "WizardTestSupport.h"

#include "FormSettings.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace cb5test;

namespace {

// Checks that the settings dialog, opened by the wizard's RzBitBtn1, passes its values to the
// window and to Sendvault.ini on OK and leaves both alone on Cancel. The fixture writes the ini
// files first, then a test makes its window and hands the watcher a handler before the click,
// because the click returns only after the modal dialog has closed. The handler works the dialog
// from inside, and the window's fields and the file's bytes are compared afterwards. The last test
// builds the dialog alone, without wizard or ini file, to look at its design values.
class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        Env.WriteServerIni();
        // Transfer mode 5 matches neither Active (0) nor Passive (1), which is the case the first
        // test needs.
        Env.Home.WriteIni("Sendvault.ini", "[UserDetails]\nName=Ann\nEmail=ann@example.org\n"
                                           "[Settings]\nActiveTransferMode=5\nTimeout=300\n");
    }
    // Reads raw bytes, so the searches can include the line end. SetUp writes plain line feeds,
    // and a hit on "\r\n" therefore also shows that the program has rewritten the file.
    std::string Ini() const { return ReadFileBytes(Env.Home.ProductFolder() / "Sendvault.ini"); }

    WizardHome Env;
};

} // namespace

TEST_F(SettingsTest, UnknownTransferModeShowsNoSelectionAndOkStoresMinusOne) {
    auto w = Env.MakeWindow();
    ModalWatcher watcher;
    // Neither start value is an expected one, so a handler that never ran would fail the checks
    // below.
    int shownIndex = 99, shownTimeout = 0;
    watcher.HandleDialog([&](QWidget* dialog) {
        auto* d = static_cast<TfrmSettings*>(dialog);
        EXPECT_EQ(Text(d->windowTitle()), "Settings");
        shownIndex = d->cmbTransferMode->currentIndex();
        shownTimeout = d->edtTimeout->value().value_or(-1);
        d->btnOk->click();
    });
    w->RzBitBtn1->click();
    EXPECT_EQ(shownIndex, -1);
    EXPECT_EQ(shownTimeout, 300);
    // OK stores the index of the empty selection, so the 5 from the file is replaced even though
    // nobody touched the list.
    EXPECT_EQ(w->FTransferMode, -1);
    EXPECT_NE(Ini().find("ActiveTransferMode=-1\r\n"), std::string::npos) << Ini();
    EXPECT_NE(Ini().find("Name=Ann\r\n"), std::string::npos) << Ini();
    EXPECT_EQ(w->WizardPages->currentWidget(), w->tabWelcome);
}

TEST_F(SettingsTest, OkTakesTheNewValuesAndCancelChangesNothing) {
    auto w = Env.MakeWindow();
    // Taken after the window exists, so that anything written while making it does not count as a
    // change by Cancel.
    const std::string before = Ini();
    ModalWatcher watcher;
    watcher.HandleDialog([](QWidget* dialog) {
        auto* d = static_cast<TfrmSettings*>(dialog);
        d->edtTimeout->setValue(60);
        d->cmbTransferMode->setCurrentIndex(0);
        d->btnCancel->click();
    });
    w->RzBitBtn1->click();
    EXPECT_EQ(Ini(), before);
    EXPECT_EQ(w->FTimeOut, 300);

    watcher.HandleDialog([](QWidget* dialog) {
        auto* d = static_cast<TfrmSettings*>(dialog);
        d->edtTimeout->setValue(60);
        d->cmbTransferMode->setCurrentIndex(1);
        d->btnOk->click();
    });
    w->RzBitBtn1->click();
    EXPECT_EQ(w->FTimeOut, 60);
    EXPECT_EQ(w->FTransferMode, 1);
    EXPECT_NE(Ini().find("Timeout=60\r\n"), std::string::npos) << Ini();
}

TEST_F(SettingsTest, ATimeoutOutOfRangeIsShownAsTypedAndRefusedAtOk) {
    auto w = Env.MakeWindow();
    ModalWatcher watcher;
    struct Typed {
        std::string text;
        bool refused;
    };
    // The limit fits a timeout kept in milliseconds as a signed 32-bit number: 2147483 s gives
    // 2147483000, below 2147483647, while 2147484 s gives 2147484000, above it. The accepted value
    // has to come last, because it closes the dialog.
    const std::vector<Typed> typed = {
        {"0", true}, {"99999999", true}, {"", true}, {"2147484", true}, {"2147483", false}};
    std::vector<std::string> shown;
    bool stayedOpen = true;
    std::string range;
    watcher.HandleDialog([&](QWidget* dialog) {
        auto* d = static_cast<TfrmSettings*>(dialog);
        range = Text(d->lblTimeoutRange->text());
        for (const Typed& t : typed) {
            // Set before Return is pressed, since the refusal box opens inside that key press and
            // must be closed for it to return.
            watcher.Answer(QMessageBox::Ok);
            d->edtTimeout->selectAll();
            // Needed for the empty row: keyClicks types nothing there, so the previous text would
            // stay selected in the field.
            QTest::keyClick(d->edtTimeout, Qt::Key_Delete);
            QTest::keyClicks(d->edtTimeout, QString::fromStdString(t.text));
            shown.push_back(Text(d->edtTimeout->text()));
            // Enter presses the default button, OK.
            QTest::keyClick(d->edtTimeout, Qt::Key_Return);
            if (t.refused)
                stayedOpen = stayedOpen && d->isVisible() && d->focusWidget() == d->edtTimeout;
        }
    });
    w->RzBitBtn1->click();
    EXPECT_EQ(range, "From 1 to 2,147,483 seconds.");
    EXPECT_EQ(shown, (std::vector<std::string>{"0", "99999999", "", "2147484", "2147483"}));
    EXPECT_TRUE(stayedOpen);
    ASSERT_EQ(watcher.Boxes().size(), 4u);
    EXPECT_EQ(Text(watcher.Boxes()[0].text),
              "The timeout must be a whole number of seconds from 1 to 2,147,483.");
    EXPECT_EQ(w->FTimeOut, 2147483);
    EXPECT_NE(Ini().find("Timeout=2147483\r\n"), std::string::npos) << Ini();
}

TEST(SettingsDialog, DesignValues) {
    TfrmSettings d;
    EXPECT_EQ(Text(d.edtTimeout->text()), "120");
    d.edtTimeout->setValue(2147483);
    // A value set by code appears with the locale's digit grouping, unlike typed text, and value()
    // must still read it back as the plain number.
    EXPECT_EQ(Text(d.edtTimeout->text()), Text(QLocale().toString(2147483)));
    EXPECT_EQ(d.edtTimeout->value(), 2147483);
    EXPECT_EQ(Text(d.cmbTransferMode->itemText(0)), "Active");
    EXPECT_EQ(Text(d.cmbTransferMode->itemText(1)), "Passive");
    EXPECT_EQ(d.cmbTransferMode->currentIndex(), 1);
    EXPECT_TRUE(d.btnOk->isDefault());
}
