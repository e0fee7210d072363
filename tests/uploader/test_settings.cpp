// The settings dialog as the wizard runs it.

#include "WizardTestSupport.h"

#include "FormSettings.h"

#include <QComboBox>
#include <QPushButton>
#include <QSpinBox>

#include <gtest/gtest.h>

using namespace cb5test;

namespace {

class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        Env.WriteServerIni();
        // Mode 5 lies outside the dialog's two entries, 0 and 1. The lines end in a bare \n here,
        // while the tests look for \r\n after OK, so a match shows that the file was written anew.
        Env.Home.WriteIni("Sendvault.ini", "[UserDetails]\nName=Ann\nEmail=ann@example.org\n"
                                           "[Settings]\nActiveTransferMode=5\nTimeout=300\n");
    }
    // Reads the file again on each call, so the tests see what is on disk and not what the window
    // remembers.
    std::string Ini() const { return ReadFileBytes(Env.Home.ProductFolder() / "Sendvault.ini"); }

    WizardHome Env;
};

} // namespace

TEST_F(SettingsTest, UnknownTransferModeShowsNoSelectionAndOkStoresMinusOne) {
    auto w = Env.MakeWindow();
    ModalWatcher watcher;
    // Start values the dialog cannot show, so the checks below fail if the handler never ran.
    int shownIndex = 99, shownTimeout = 0;
    watcher.HandleDialog([&](QWidget* dialog) {
        auto* d = static_cast<TfrmSettings*>(dialog);
        EXPECT_EQ(Text(d->windowTitle()), "Settings");
        shownIndex = d->cmbTransferMode->currentIndex();
        shownTimeout = d->edtTimeout->value();
        d->btnOk->click();
    });
    // The click returns only when the settings dialog has closed, so the handler has to be
    // registered before it.
    w->RzBitBtn1->click();
    EXPECT_EQ(shownIndex, -1);
    EXPECT_EQ(shownTimeout, 300);
    // The unknown 5 is not kept: OK stores the empty selection as -1, in the window as well as in
    // the file.
    EXPECT_EQ(w->FTransferMode, -1);
    EXPECT_NE(Ini().find("ActiveTransferMode=-1\r\n"), std::string::npos) << Ini();
    EXPECT_NE(Ini().find("Name=Ann\r\n"), std::string::npos) << Ini();
    EXPECT_EQ(w->WizardPages->currentWidget(), w->tabWelcome);
}

TEST_F(SettingsTest, OkTakesTheNewValuesAndCancelChangesNothing) {
    auto w = Env.MakeWindow();
    const std::string before = Ini();
    ModalWatcher watcher;
    watcher.HandleDialog([](QWidget* dialog) {
        auto* d = static_cast<TfrmSettings*>(dialog);
        d->edtTimeout->setValue(60);
        d->cmbTransferMode->setCurrentIndex(0);
        d->btnCancel->click();
    });
    w->RzBitBtn1->click();
    // Compares the whole file, so even a rewrite with the same values but other line ends would
    // show.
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

TEST(SettingsDialog, TimeoutKeepsItsMillisecondsInside32Bits) {
    TfrmSettings d;
    // The spin box clamps to 1..2147483. The upper end times 1000 is 2147483000, which still fits
    // a signed 32-bit integer (at most 2147483647); 2147484 would give 2147484000 and overflow.
    d.edtTimeout->setValue(0);
    EXPECT_EQ(d.edtTimeout->value(), 1);
    d.edtTimeout->setValue(2147484);
    EXPECT_EQ(d.edtTimeout->value(), 2147483);
    EXPECT_EQ(Text(d.cmbTransferMode->itemText(0)), "Active");
    EXPECT_EQ(Text(d.cmbTransferMode->itemText(1)), "Passive");
    EXPECT_EQ(d.cmbTransferMode->currentIndex(), 1);
    EXPECT_TRUE(d.btnOk->isDefault());
}
