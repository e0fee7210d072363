// The program's handling of unexpected errors: caught at the handler's edge, written to the report
// file, mailed in the background when a report mailbox is configured, and the dialog's choices.

#include "Application.h"
#include "Encipher.h"
#include "HourglassCursor.h"
#include "ModalHelpers.h"
#include "Peers.h"
#include "RunGuarded.h"
#include "ScratchHome.h"
#include "UnexpectedErrorDialog.h"
#include "WizardTestSupport.h"

#include <QProcess>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <regex>
#include <stdexcept>

using namespace cb5test;
namespace fs = std::filesystem;

namespace {

const std::string Key = "00112233445566778899AABBCCDDEEFF01234567";

cb5::TApplication* App() {
    return static_cast<cb5::TApplication*>(QCoreApplication::instance());
}

std::string Report() {
    return ReadFileBytes(App()->ErrorReportPath());
}

// Runs AScript on the next unexpected-error box while it is open; the script ends it with a click.
class ErrorBoxScript : public QObject {
public:
    explicit ErrorBoxScript(std::function<void(cb5::TdlgUnexpectedError*)> AScript)
        : FScript(std::move(AScript)) {
        FTimer.setInterval(5);
        connect(&FTimer, &QTimer::timeout, this, [this] {
            auto* box = dynamic_cast<cb5::TdlgUnexpectedError*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible())
                return;
            FTimer.stop();
            ++Seen;
            FScript(box);
        });
        FTimer.start();
    }
    int Seen = 0;

private:
    QTimer FTimer;
    std::function<void(cb5::TdlgUnexpectedError*)> FScript;
};

void Press(cb5::TdlgUnexpectedError* box, QMessageBox::StandardButton button) {
    QMetaObject::invokeMethod(box->button(button), "click", Qt::QueuedConnection);
}

// A button whose click handler fails, wired the way the windows wire theirs.
struct FailingButton {
    QPushButton Button;
    explicit FailingButton(std::string message) {
        Button.resize(80, 30);
        QObject::connect(&Button, &QPushButton::clicked, &Button, [message] {
            cb5::RunGuarded([&] {
                cb5::HourglassCursor hourglass;
                throw std::runtime_error(message);
            });
        });
        Button.show();
        QApplication::processEvents();
    }
    // A real click: the event goes through the application's dispatch.
    void Click() { QTest::mouseClick(&Button, Qt::LeftButton); }
};

std::string ErrorReportsSection(const SmtpPeer& peer, bool withAuth) {
    std::string text = "[FTP]\nKey=" + Key +
                       "\n[ErrorReports]\nServer=127.0.0.1\nPort=" + std::to_string(peer.Port()) +
                       "\nSender=sendvault@reports.example\nMailbox=crashes@maker.example\nCAFile=" +
                       peer.CaFile().string() + "\n";
    if (withAuth)
        text += "UserName=" + cb5tools::EncipherValue("reporter", Key) +
                "\nPassword=" + cb5tools::EncipherValue("s3cret", Key) + "\n";
    return text;
}

} // namespace

TEST(UnexpectedErrors, AreCaughtAtTheHandlersEdgeReportedOnceAndTheUserMayContinue) {
    ScratchHome home;
    ModalWatcher watcher;
    watcher.Answer(QMessageBox::Ignore);
    const int dispatchCatches = App()->DispatchCatches();
    FailingButton failing("the handler failed");
    failing.Click();

    ASSERT_EQ(watcher.Boxes().size(), 1u);
    const BoxRecord& box = watcher.Boxes()[0];
    EXPECT_EQ(Text(box.title), "Sendvault");
    EXPECT_EQ(Text(box.text), "the handler failed");
    EXPECT_EQ(box.buttons, QMessageBox::Ignore | QMessageBox::Retry | QMessageBox::Close);
    // Nothing crossed Qt's dispatch, and the hourglass of the failed step is gone.
    EXPECT_EQ(App()->DispatchCatches(), dispatchCatches);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(App()->ErrorReportPath(), (home.ProductFolder() / "Sendvault-error-report.txt").string());
    const std::string report = Report();
    EXPECT_TRUE(std::regex_search(
        report, std::regex(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}; Sendvault; the handler failed\r\n$)")))
        << report;
    EXPECT_TRUE(failing.Button.isVisible());
}

// An error that escapes the click on the user-details page (the settings cannot be written): the
// page stays, the fields hold the new texts, one box, and the error never reached the dispatch.
TEST(UnexpectedErrors, AWizardClickThatFailsLeavesThePageAsItWas) {
    WizardHome home;
    home.WriteServerIni();
    auto window = home.MakeWindow();
    window->SetActivePage(window->tabUserDetails);
    window->edtName->setText("Ann");
    window->edtEmail->setText("ann@example.com");
    const fs::path ini = home.Home.ProductFolder() / "Sendvault.ini";
    fs::remove(ini);
    fs::create_directories(ini);
    ModalWatcher watcher;
    watcher.Answer(QMessageBox::Ignore);
    const int dispatchCatches = App()->DispatchCatches();

    QTest::mouseClick(window->btnNext, Qt::LeftButton);

    ASSERT_EQ(watcher.Boxes().size(), 1u);
    EXPECT_NE(Text(watcher.Boxes()[0].text).find("Sendvault.ini"), std::string::npos);
    EXPECT_EQ(App()->DispatchCatches(), dispatchCatches);
    EXPECT_EQ(window->WizardPages->currentWidget(), window->tabUserDetails);
    EXPECT_EQ(window->FUsername, "Ann");
    EXPECT_EQ(window->FEmail, "ann@example.com");
    EXPECT_NE(Report().find("Sendvault.ini"), std::string::npos);
}

// The box says what became of the report: saved, with its path, or not saved, and why.
TEST(UnexpectedErrors, TheBoxSaysWhetherTheReportWasSaved) {
    struct Case {
        const char* name;
        bool blockProductFolder;
    };
    for (const Case& c : {Case{"saved", false}, Case{"not saved", true}}) {
        SCOPED_TRACE(c.name);
        ScratchHome home;
        if (c.blockProductFolder) {
            // "Callbook 5" cannot be made: a plain file stands where its parent folder should be.
            const fs::path parent = home.ProductFolder().parent_path();
            fs::remove_all(parent);
            WriteFileBytes(parent, "not a folder");
        }
        ModalWatcher watcher;
        watcher.Answer(QMessageBox::Ignore);
        FailingButton("the handler failed").Click();

        ASSERT_EQ(watcher.Boxes().size(), 1u);
        const std::string info = Text(watcher.Boxes()[0].informativeText);
        const std::string path = App()->ErrorReportPath();
        if (c.blockProductFolder) {
            EXPECT_NE(info.find("The details could not be saved in the error report \"" + path + "\": "),
                      std::string::npos)
                << info;
            EXPECT_EQ(info.find("have been saved"), std::string::npos) << info;
            EXPECT_FALSE(fs::exists(path));
        } else {
            EXPECT_NE(info.find("The details have been saved in the error report \"" + path + "\"."),
                      std::string::npos)
                << info;
        }
        EXPECT_EQ(info.find("sent"), std::string::npos) << info;
    }
}

TEST(UnexpectedErrors, ShowShowsTheReportReadOnlyAndKeepsTheBoxOpen) {
    ScratchHome home;
    bool shown = false;
    ErrorBoxScript script([&](cb5::TdlgUnexpectedError* box) {
        EXPECT_EQ(box->btnSend, nullptr);
        QTest::mouseClick(box->btnShow, Qt::LeftButton);
        auto* viewer = box->findChild<QDialog*>("dlgErrorReport");
        ASSERT_NE(viewer, nullptr);
        EXPECT_TRUE(viewer->isVisible());
        EXPECT_TRUE(box->isVisible());
        auto* text = viewer->findChild<QPlainTextEdit*>("memReport");
        ASSERT_NE(text, nullptr);
        EXPECT_TRUE(text->isReadOnly());
        auto plain = [](std::string s) { return std::regex_replace(s, std::regex("\r\n?"), "\n"); };
        EXPECT_EQ(plain(Text(text->toPlainText()) + "\n"), plain(Report()));
        EXPECT_EQ(text->verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
        shown = true;
        Press(box, QMessageBox::Ignore);
    });
    FailingButton("line one\r\nline two").Click();
    EXPECT_EQ(script.Seen, 1);
    EXPECT_TRUE(shown);
}

// Restart starts this program again with its arguments and ends this one; a program that cannot
// be started is told, and this one goes on.
TEST(UnexpectedErrors, RestartStartsTheProgramAnewAndClosesThisOne) {
    ScratchHome home;
    for (const bool starts : {true, false}) {
        SCOPED_TRACE(starts ? "started" : "not started");
        QString program;
        QStringList arguments;
        App()->SetLauncher([&](const QString& p, const QStringList& a) {
            program = p;
            arguments = a;
            return starts;
        });
        ModalWatcher watcher;
        watcher.Answer(QMessageBox::Retry);
        watcher.Answer(QMessageBox::Ok); // "could not be started again"
        FailingButton failing("the handler failed");
        QTimer::singleShot(0, &failing.Button, [&] { failing.Click(); });
        // A safety net that ends the loop when this one is not ended; it dies with the test.
        QTimer safety;
        safety.setSingleShot(true);
        QObject::connect(&safety, &QTimer::timeout, [] { QCoreApplication::exit(42); });
        safety.start(3000);
        const int exitCode = QCoreApplication::exec();

        EXPECT_EQ(program, QCoreApplication::applicationFilePath());
        EXPECT_EQ(arguments, QCoreApplication::arguments().mid(1));
        if (starts) {
            EXPECT_EQ(exitCode, 1);
            EXPECT_EQ(watcher.Boxes().size(), 1u);
        } else {
            EXPECT_EQ(exitCode, 42);
            ASSERT_EQ(watcher.Boxes().size(), 2u);
            EXPECT_EQ(Text(watcher.Boxes()[1].text), "Sendvault could not be started again.");
        }
    }
    App()->SetLauncher([](const QString& p, const QStringList& a) { return QProcess::startDetached(p, a); });
}

// With the section, the report goes out by itself over STARTTLS with AUTH, and Send mails it again.
TEST(UnexpectedErrors, TheReportIsMailedInTheBackgroundAndSendMailsItAgain) {
    ScratchHome home;
    SmtpPeer peer(SmtpPeer::Mode::StartTls, "reporter", "s3cret");
    home.WriteIni("Callbook5Support.ini", ErrorReportsSection(peer, true));
    // A long line, a leading dot and letters outside ASCII cross the mail unchanged.
    const std::string message = "Fehler beim Öffnen: " + std::string(120, 'x') + "\n.dot";
    QString sentStatus;
    ErrorBoxScript script([&](cb5::TdlgUnexpectedError* box) {
        ASSERT_NE(box->btnSend, nullptr);
        // The box is up while the first sending runs: it never waits for the mail.
        ASSERT_TRUE(WaitUntil([&] { return peer.Messages().size() == 1; }));
        ASSERT_TRUE(WaitUntil([&] { return box->informativeText().contains("has been sent"); }));
        QTest::mouseClick(box->btnSend, Qt::LeftButton);
        EXPECT_TRUE(box->isVisible());
        ASSERT_TRUE(WaitUntil([&] { return peer.Messages().size() == 2; }));
        ASSERT_TRUE(WaitUntil([&] { return box->btnSend->isEnabled(); }));
        sentStatus = box->informativeText();
        Press(box, QMessageBox::Ignore);
    });
    FailingButton failing(message);
    failing.Click();
    ASSERT_EQ(script.Seen, 1);
    EXPECT_NE(Text(sentStatus).find("The error report has been sent to crashes@maker.example."),
              std::string::npos)
        << Text(sentStatus);

    const auto mails = peer.Messages();
    ASSERT_EQ(mails.size(), 2u);
    const SmtpPeer::Message& mail = mails[0];
    EXPECT_EQ(mail.MailFrom, "sendvault@reports.example");
    EXPECT_EQ(mail.RcptTo, std::vector<std::string>{"crashes@maker.example"});
    EXPECT_TRUE(mail.Tls);
    EXPECT_EQ(mail.AuthUser, "reporter");
    EXPECT_EQ(mail.Header("From"), "<sendvault@reports.example>");
    EXPECT_EQ(mail.Header("To"), "<crashes@maker.example>");
    EXPECT_EQ(mail.Header("Subject").rfind("Error report from Sendvault ", 0), 0u) << mail.Header("Subject");
    EXPECT_TRUE(std::regex_match(mail.Header("Date"),
                                 std::regex(R"((Mon|Tue|Wed|Thu|Fri|Sat|Sun), \d\d [A-Z][a-z]{2} \d{4} )"
                                            R"(\d\d:\d\d:\d\d \+0000)")))
        << mail.Header("Date");
    EXPECT_TRUE(
        std::regex_match(mail.Header("Message-ID"), std::regex(R"(<[0-9a-f]+\.\d+@reports\.example>)")))
        << mail.Header("Message-ID");
    EXPECT_NE(mail.Header("Message-ID"), mails[1].Header("Message-ID"));
    EXPECT_EQ(mail.Header("Content-Type"), "text/plain; charset=UTF-8");
    // Every line of the message fits the mail's limit.
    for (size_t start = 0, end; (end = mail.Raw.find("\r\n", start)) != std::string::npos; start = end + 2)
        EXPECT_LE(end - start, 78u);
    // The body is the report as saved, line breaks as the mail writes them.
    std::string saved = Report();
    saved = saved.substr(0, saved.find("\r\n", saved.find(".dot")));
    std::string expected = std::regex_replace(saved, std::regex("\r?\n"), "\n") + "\n";
    EXPECT_EQ(std::regex_replace(mail.Body, std::regex("\r\n"), "\n"), expected);
    EXPECT_NE(Report().find("Sendvault; The error report was sent to crashes@maker.example."),
              std::string::npos);
}

// "smtps://" in Server: TLS from the first byte, on the port given.
TEST(UnexpectedErrors, AnSmtpsServerGetsTheReportOverTlsFromTheStart) {
    ScratchHome home;
    SmtpPeer peer(SmtpPeer::Mode::Tls);
    std::string ini = ErrorReportsSection(peer, false);
    ini.replace(ini.find("Server=127.0.0.1"), 16, "Server=smtps://127.0.0.1");
    home.WriteIni("Callbook5Support.ini", ini);
    ErrorBoxScript script([&](cb5::TdlgUnexpectedError* box) {
        WaitUntil([&] { return box->informativeText().contains("sent"); });
        Press(box, QMessageBox::Ignore);
    });
    FailingButton("over smtps").Click();
    ASSERT_EQ(script.Seen, 1);
    ASSERT_EQ(peer.Messages().size(), 1u);
    EXPECT_TRUE(peer.Messages()[0].Tls);
    EXPECT_NE(peer.Messages()[0].Body.find("over smtps"), std::string::npos);
}

TEST(UnexpectedErrors, WithoutTheSectionNothingIsSentAndSendIsNotOffered) {
    ScratchHome home;
    SmtpPeer peer;
    home.WriteIni("Callbook5Support.ini", "[FTP]\nKey=" + Key + "\n[Notification]\nHost=127.0.0.1:" +
                                              std::to_string(peer.Port()) + "\n");
    bool offered = true;
    ErrorBoxScript script([&](cb5::TdlgUnexpectedError* box) {
        offered = box->btnSend != nullptr || box->findChild<QPushButton*>("btnSend") != nullptr;
        Press(box, QMessageBox::Ignore);
    });
    FailingButton("the handler failed").Click();
    ASSERT_EQ(script.Seen, 1);
    EXPECT_FALSE(offered);
    Spin(300);
    EXPECT_TRUE(peer.Messages().empty());
    EXPECT_EQ(Report().find("sent"), std::string::npos) << Report();
}

// A server that cannot be reached, refuses the mailbox or offers no TLS: the failure is written
// to the report file and shown in the box, and nothing is raised.
TEST(UnexpectedErrors, AFailedSendingIsWrittenToTheReportAndNeverRaised) {
    struct Case {
        const char* name;
        SmtpPeer::Mode mode;
        bool stopped;
        const char* reason; // a part of libcurl's words
    };
    const Case cases[] = {
        {"unreachable", SmtpPeer::Mode::StartTls, true, "onnect"},
        {"mailbox refused", SmtpPeer::Mode::Refuse, false, "550"},
        {"no TLS offered", SmtpPeer::Mode::Plain, false, "TLS"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchHome home;
        auto peer = std::make_unique<SmtpPeer>(c.mode);
        home.WriteIni("Callbook5Support.ini", ErrorReportsSection(*peer, false));
        if (c.stopped)
            peer.reset();
        const int dispatchCatches = App()->DispatchCatches();
        QString status;
        ErrorBoxScript script([&](cb5::TdlgUnexpectedError* box) {
            WaitUntil([&] { return box->informativeText().contains("could not be sent"); });
            status = box->informativeText();
            Press(box, QMessageBox::Ignore);
        });
        FailingButton("the handler failed").Click();
        ASSERT_EQ(script.Seen, 1);
        EXPECT_NE(Text(status).find("The error report could not be sent to crashes@maker.example: "),
                  std::string::npos)
            << Text(status);
        const std::string line = "Sendvault; The error report could not be sent to crashes@maker.example: ";
        ASSERT_TRUE(WaitUntil([&] { return Report().find(line) != std::string::npos; })) << Report();
        const std::string report = Report();
        EXPECT_NE(report.find(c.reason, report.find(line)), std::string::npos) << report;
        if (peer) {
            EXPECT_TRUE(peer->Messages().empty());
        }
        EXPECT_EQ(App()->DispatchCatches(), dispatchCatches);
    }
}

// The last net: an event handler without a guard still ends in the same handling.
TEST(UnexpectedErrors, AnErrorThroughTheDispatchIsStillReported) {
    class Thrower : public QObject {
    protected:
        bool event(QEvent* e) override {
            if (e->type() == QEvent::User)
                throw std::runtime_error("no guard here");
            return QObject::event(e);
        }
    };
    ScratchHome home;
    ModalWatcher watcher;
    watcher.Answer(QMessageBox::Ignore);
    const int dispatchCatches = App()->DispatchCatches();
    Thrower thrower;
    QEvent event(QEvent::User);
    QCoreApplication::sendEvent(&thrower, &event);
    ASSERT_EQ(watcher.Boxes().size(), 1u);
    EXPECT_EQ(Text(watcher.Boxes()[0].text), "no guard here");
    EXPECT_EQ(App()->DispatchCatches(), dispatchCatches + 1);
    EXPECT_NE(Report().find("no guard here"), std::string::npos);
}
