// Every box of Fetchvault and its window at each step photographed, for a person to look at:
// tools/screenshots.sh runs this (disabled in the normal run) under Xvfb with a window manager.

#include "Application.h"
#include "ArchiveMaker.h"
#include "DownloaderTestSupport.h"
#include "Encipher.h"
#include "Peers.h"
#include "Screenshots.h"
#include "ServiceStandIn.h"

#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

using namespace cb5test;

TEST(Screenshots, DISABLED_EveryStepAndBoxOfFetchvault) {
    FetchHome home;
    home.WriteServerIni();
    FtpPeer peer;
    const std::string key = "0123456789ABCDEF0123456789ABCDEF01234567";
    home.Home.WriteIni("Callbook5Support.ini",
                       "[FTP]\nServer=" + cb5tools::EncipherValue(peer.Host(), key) +
                           "\nUserName=" + cb5tools::EncipherValue(peer.UserName(), key) +
                           "\nPassword=" + cb5tools::EncipherValue(peer.Password(), key) + "\nKey=" + key +
                           "\nPort=" + std::to_string(peer.Port()) + "\n");
    MakeArchive(peer.HomeFolder() / "CB5-DEMO-CODE.zip",
                {{"Callbook.dat", "repaired"}, {"DBConfig.config", "c"}});
    ServiceStandIn manager;
    manager.Install("Callbook 5 Server");
    manager.Start("Callbook 5 Server");

    ModalShooter shooter;
    auto w = home.MakeWindow();
    EXPECT_TRUE(Shoot(w.get(), "fetchvault-01-window"));

    shooter.Next("fetchvault-02-code-missing", ModalShooter::Press(QMessageBox::Ok));
    w->btnDownload->click();

    w->edtRepairCode->setText("CB5-WRONG-CODE");
    shooter.Next("fetchvault-03-confirm-download", ModalShooter::Press(QMessageBox::Yes));
    shooter.Next("fetchvault-04-not-found", ModalShooter::Press(QMessageBox::Ok));
    w->btnDownload->click();

    w->edtRepairCode->setText("CB5-DEMO-CODE");
    shooter.Next("", ModalShooter::Press(QMessageBox::Yes));
    shooter.Next("fetchvault-05-downloaded", ModalShooter::Press(QMessageBox::Ok));
    w->btnDownload->click();
    EXPECT_TRUE(Shoot(w.get(), "fetchvault-06-ready-to-install"));

    shooter.Next("fetchvault-07-confirm-install", ModalShooter::Press(QMessageBox::Yes));
    shooter.Next("fetchvault-08-installed", ModalShooter::Press(QMessageBox::Ok));
    w->btnInstall->click();
    ASSERT_TRUE(WaitUntil([&] { return shooter.Done(); }, 30000));
    EXPECT_TRUE(Shoot(w.get(), "fetchvault-09-after-install"));

    shooter.Next("fetchvault-10-unexpected-error", ModalShooter::Press(QMessageBox::Ignore));
    static_cast<cb5::TApplication*>(qApp)->HandleException("Unable to create a new temporary folder.");
    EXPECT_TRUE(shooter.Done());
    EXPECT_EQ(shooter.Failures(), 0);
}
