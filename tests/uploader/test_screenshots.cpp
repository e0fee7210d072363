// Every page and box of Sendvault photographed, for a person to look at: tools/screenshots.sh runs
// this (disabled in the normal run) under Xvfb with a window manager.

#include "Application.h"
#include "Encipher.h"
#include "FormSettings.h"
#include "Peers.h"
#include "Screenshots.h"
#include "SupportSettings.h"
#include "WizardTestSupport.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include <gtest/gtest.h>

using namespace cb5test;

// Walks one wizard window from the welcome page to the finished page and stores a picture at each
// stop, with numbered names that keep the walk's order. Data files, backups and an FTP and an
// HTTPS peer are set up first, so the upload near the end really runs. Each box is announced to
// the shooter with Next before the click or wait that opens it, because a modal box holds up that
// call until something closes it. Page changes are asserted, since later steps need the page,
// while a failed picture lets the walk go on.
TEST(Screenshots, DISABLED_EveryPageAndBoxOfSendvault) {
    WizardHome env;
    env.WriteServerIni();
    for (const char* name :
         {"Callbook-2024-02-28.backup", "Callbook-2024-03-01.backup", "DBConfig.2024-03-01"})
        WriteFileBytes(env.BackupFolder() / name, "backup");
    WriteFileBytes(env.DataFolder() / "Callbook.dat", "data");
    FtpPeer ftp;
    HttpsPeer https;
    const std::string key = "0123456789ABCDEF0123456789abcdef01234567";
    // Server, user name and passwords are enciphered with the same key that stands beside them as
    // Key. Host and port come from the running peers, so the upload ends at them.
    env.Home.WriteIni(cb5::SupportIniFilename,
                      "[FTP]\nServer=" + cb5tools::EncipherValue(ftp.Host(), key) +
                          "\nUserName=" + cb5tools::EncipherValue(ftp.UserName(), key) +
                          "\nPassword=" + cb5tools::EncipherValue(ftp.Password(), key) + "\nKey=" + key +
                          "\nPort=" + std::to_string(ftp.Port()) + "\n[Notification]\nHost=" +
                          https.HostPort() + "\nWebPassword=" + cb5tools::EncipherValue("web", key) +
                          "\nSupportEmail=support@example.org\nCAFile=" + https.CaFile().string() + "\n");

    ModalShooter shooter;
    auto w = env.MakeWindow();
    EXPECT_TRUE(Shoot(w.get(), "sendvault-01-welcome"));

    shooter.Next("sendvault-02-backups", [](QWidget* dialog) {
        dialog->findChild<QTableWidget*>("grdBackups")->item(0, 0)->setCheckState(Qt::Checked);
        ModalShooter::Click("btnOk")(dialog);
    });
    w->btnNext->click();
    ASSERT_EQ(w->WizardPages->currentWidget(), w->tabUserDetails);
    EXPECT_TRUE(Shoot(w.get(), "sendvault-03-details"));

    shooter.Next("sendvault-04-name-missing", ModalShooter::Press(QMessageBox::Ok));
    w->btnNext->click();
    w->edtName->setText("Front Desk");
    shooter.Next("sendvault-05-email-missing", ModalShooter::Press(QMessageBox::Ok));
    w->btnNext->click();
    w->edtEmail->setText("desk@example.org");

    // The old text is selected first, so the typed 0 replaces it instead of being added to it. 0
    // lies below the accepted range, which starts at 1, so OK brings up the refusal box of the
    // next step.
    shooter.Next("sendvault-06-settings", [](QWidget* dialog) {
        auto* field = dialog->findChild<QLineEdit*>("edtTimeout");
        field->selectAll();
        QTest::keyClicks(field, "0");
        ModalShooter::Click("btnOk")(dialog);
    });
    shooter.Next("sendvault-07-settings-refused", ModalShooter::Press(QMessageBox::Ok));
    // A refused value leaves the settings dialog open, so a third step has to cancel it before the
    // click on RzBitBtn1 can return.
    shooter.Next("", ModalShooter::Click("btnCancel"));
    w->RzBitBtn1->click();

    w->btnNext->click();
    ASSERT_EQ(w->WizardPages->currentWidget(), w->tabCompress);
    EXPECT_TRUE(Shoot(w.get(), "sendvault-08-compress"));
    ASSERT_TRUE(WaitUntil([&] { return w->WizardPages->currentWidget() == w->tabUpload; }, 20000));
    EXPECT_TRUE(Shoot(w.get(), "sendvault-09-upload"));
    shooter.Next("sendvault-10-reply", ModalShooter::Press(QMessageBox::Ok));
    ASSERT_TRUE(WaitUntil([&] { return w->WizardPages->currentWidget() == w->tabFinished; }, 30000));
    ASSERT_TRUE(WaitUntil([&] { return shooter.Done(); }, 10000));
    EXPECT_TRUE(Shoot(w.get(), "sendvault-11-finished"));
    // The reply watch must not tick by itself while its handler is called by hand below.
    w->HTTPResponseTimer->stop();

    shooter.Next("sendvault-12-notification-error", ModalShooter::Press(QMessageBox::Ok));
    // With the flag cleared the handler takes the reply as missing and shows its dialog at once,
    // without waiting for the timer.
    w->FResponseReceived = false;
    w->HTTPResponseTimerTimer();
    shooter.Next("sendvault-13-unexpected-error", ModalShooter::Press(QMessageBox::Ignore));
    static_cast<cb5::TApplication*>(qApp)->HandleException(
        "System Error.  Code: 1065.\r\nThe service manager "
        "(systemd) could not be reached");
    EXPECT_TRUE(shooter.Done());
    EXPECT_EQ(shooter.Failures(), 0);
}
