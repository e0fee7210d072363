// The upload page against the real FTP and HTTPS peers: the archive goes up, its size is checked,
// the maker is notified, and every outcome leaves its page, boxes and log entries.

#include "BusyIndicator.h"
#include "Encipher.h"
#include "Peers.h"
#include "SupportSettings.h"
#include "WizardTestSupport.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

using cb5test::FtpPeer;
using cb5test::HttpsPeer;
using cb5test::Text;

// Runs the wizard's upload step against FTP and HTTPS peers started by each test and checks what
// it leaves behind: page, boxes, log entries, commands received and the posted form. A test writes
// the support settings from the peers' addresses, puts an archive in place and shows the upload
// page, whose timer starts the step. The peers' modes choose the failure to play. The window's
// public fields serve as input before the run and as results after it. The log file outlives a
// window, so tests that loop over cases and compare log entries empty it for each case.
const std::string Key = "0123456789ABCDEF0123456789abcdef01234567";
const std::string WebPassword = "W3b-Pass_14chr";
const std::string SupportEmail = "help@example.org";

// Turns a form body into name and value pairs in the order sent, keeping duplicates. The body is
// split at & and = before anything is decoded, so escaped ones stay inside their value:
// "name=A+%26+B%3D1" gives the one pair name and "A & B=1".
std::vector<std::pair<std::string, std::string>> DecodeForm(const std::string& body) {
    auto decode = [](const std::string& s) {
        std::string out;
        for (size_t i = 0; i < s.size(); ++i) {
            if (s[i] == '+')
                out += ' ';
            else if (s[i] == '%' && i + 2 < s.size()) {
                // For "%26" the two digits are read as hexadecimal 26, which is 38, the character
                // &. The index then skips both digits. A percent sign with fewer than two
                // characters after it does not get here and is copied as it stands.
                out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
                i += 2;
            } else
                out += s[i];
        }
        return out;
    };
    std::vector<std::pair<std::string, std::string>> fields;
    std::stringstream in(body);
    std::string pair;
    while (std::getline(in, pair, '&')) {
        // Only the first = separates name and value. A part without one becomes a name with an
        // empty value.
        const size_t eq = pair.find('=');
        fields.emplace_back(decode(pair.substr(0, eq)),
                            eq == std::string::npos ? "" : decode(pair.substr(eq + 1)));
    }
    return fields;
}

// Returns the first field of that name. The marker for a missing field differs from an empty
// string, so a field sent empty and a field not sent give different results.
std::string Field(const HttpsPeer::Request& request, const std::string& name) {
    for (const auto& [n, v] : DecodeForm(request.Body))
        if (n == name)
            return v;
    return "<absent>";
}

// Every byte value, and line ends that an ASCII transfer would rewrite.
std::string ArchiveBytes(size_t size) {
    std::string bytes;
    bytes.reserve(size);
    // A fixed start value makes the bytes the same in each run. The multiplication wraps at 32
    // bits, which is well defined for unsigned numbers, and the top byte is used because the low
    // bits of such a generator repeat quickly.
    uint32_t x = 12345;
    while (bytes.size() < size) {
        x = x * 1103515245u + 12345u;
        bytes += static_cast<char>(x >> 24);
        // At 97 bytes the four line-end bytes bring the length to 101, so the next insertion comes
        // at 194.
        if (bytes.size() % 97 == 0)
            bytes += "\r\n\n\r";
    }
    // Cuts what the last insertion added beyond the wanted size: for 97 the loop ends with 101
    // bytes.
    bytes.resize(size);
    return bytes;
}

struct LogEntry {
    std::string Level, Text;
};

// Holds one wizard home, the watcher that answers and records boxes, and the window under test.
// The window is declared after the home and the watcher and is also released in TearDown, so it
// goes while both still exist. Tests with several cases assign a new window to W to start from
// fresh fields.
class UploadPage : public ::testing::Test {
protected:
    cb5test::WizardHome Wizard;
    cb5test::ModalWatcher Watcher;
    std::unique_ptr<TfrmMain> W;
    std::string Archive;

    void SetUp() override {
        Wizard.WriteServerIni();
        W = Wizard.MakeWindow();
    }

    void TearDown() override {
        // An upload can leave the reply watch running, so it is stopped before its window goes.
        W->HTTPResponseTimer->stop();
        W.reset();
    }

    // The values are enciphered with the constant Key whatever is passed as key, which changes
    // just the Key line. A test can so write a bad key next to well-formed values. An empty
    // password stands for the FTP peer's own one.
    void WriteSupportIni(const FtpPeer& ftp, const HttpsPeer& https, const std::string& key = Key,
                         const std::string& password = "") {
        Wizard.Home.WriteIni(
            cb5::SupportIniFilename,
            "[FTP]\nServer=" + cb5tools::EncipherValue(ftp.Host(), Key) +
                "\nUserName=" + cb5tools::EncipherValue(ftp.UserName(), Key) + "\nPassword=" +
                cb5tools::EncipherValue(password.empty() ? ftp.Password() : password, Key) + "\nKey=" + key +
                "\nPort=" + std::to_string(ftp.Port()) + "\n[Notification]\nHost=" + https.HostPort() +
                "\nWebPassword=" + cb5tools::EncipherValue(WebPassword, Key) +
                "\nSupportEmail=" + SupportEmail + "\nCAFile=" + https.CaFile().string() + "\n");
    }

    // What the archive step leaves for the upload step.
    void PrepareArchive(size_t size = 300000) {
        Archive = ArchiveBytes(size);
        const auto path = Wizard.Home.Root() / "Ann_Smith_20261221_101500.zip";
        cb5test::WriteFileBytes(path, Archive);
        // These fields are filled by hand because the tests using this helper skip the compress
        // step. Name, full path and size must describe the same file, as the size is what the
        // server's answer is measured against.
        W->FZipFilename = path.filename().string();
        W->FZipPathAndFilename = path.string();
        W->FZipFileSize = static_cast<int64_t>(Archive.size());
        // The space, & and = in the name would break the posted form if they were not escaped.
        W->FUsername = "Ann Smith & Co=1";
        W->FEmail = "ann@example.com";
    }

    void Prepare(const FtpPeer& ftp, const HttpsPeer& https, size_t size = 300000) {
        WriteSupportIni(ftp, https);
        PrepareArchive(size);
    }

    // Shows the upload page and lets its start timer run the step to its end.
    void RunUpload() {
        W->SetActivePage(W->tabUpload);
        // Showing the page starts the timer, and it stays active until the step is over, so its
        // stopping serves as the end signal. A failed ASSERT here leaves this helper but not the
        // calling test, whose own checks still run.
        ASSERT_TRUE(W->FTPTimer->isActive());
        ASSERT_TRUE(cb5test::WaitUntil([&] { return !W->FTPTimer->isActive(); }, 30000));
    }

    QWidget* Page() const { return W->WizardPages->currentWidget(); }

    // Reads the log file afresh on each call, so entries written since the last call are included.
    std::vector<LogEntry> Log() const {
        std::vector<LogEntry> entries;
        std::ifstream in(W->FActivityLog->LogFilePath(), std::ios::binary);
        std::string line;
        while (std::getline(in, line)) {
            // stamp;level;text;\r
            const size_t a = line.find(';'), b = line.find(';', a + 1), end = line.rfind(';');
            // The text runs from the second semicolon to the last one, so it may hold semicolons
            // itself: "t;Info;a;b;" gives the level Info and the text "a;b". Lines with fewer than
            // three semicolons are skipped, while an entry with empty text is kept.
            if (a == std::string::npos || b == std::string::npos || end <= b)
                continue;
            entries.push_back({line.substr(a + 1, b - a - 1), line.substr(b + 1, end - b - 1)});
        }
        return entries;
    }

    // Keeps the file's order, so a comparison with a whole list also checks the sequence of the
    // steps.
    std::vector<std::string> LogTexts(const std::string& level) const {
        std::vector<std::string> texts;
        for (const LogEntry& e : Log())
            if (e.Level == level)
                texts.push_back(e.Text);
        return texts;
    }

    // Cases of one test share the day's log file; each starts from an empty one.
    void ClearLog() const { std::filesystem::remove(W->FActivityLog->LogFilePath()); }

    std::string LogFileText() const { return cb5test::ReadFileBytes(W->FActivityLog->LogFilePath()); }
};

// The local archive, the server's file and the notification name one file, also when the name
// typed holds letters that an FTP name cannot carry.
TEST_F(UploadPage, NameOutsideAsciiNamesOneFileLocallyOnTheServerAndInTheNotification) {
    FtpPeer ftp;
    HttpsPeer https;
    WriteSupportIni(ftp, https);
    cb5test::WriteFileBytes(Wizard.DataFolder() / "Callbook.dat", "data");
    const std::string typed = "ünïcødé Name";
    W->edtName->setText(QString::fromStdString(typed));
    // The window's fields are set besides the edit box because the test calls the compress step
    // directly, without passing the details page.
    W->FUsername = typed;
    W->FEmail = "ann@example.com";
    W->CompressDatabase();
    ASSERT_EQ(Page(), W->tabUpload);
    // The compress step has shown the upload page itself and so started the timer. RunUpload would
    // show the page again.
    ASSERT_TRUE(cb5test::WaitUntil([&] { return !W->FTPTimer->isActive(); }, 30000));
    ASSERT_EQ(Page(), W->tabFinished);

    // Each letter outside ASCII becomes one underscore, although it takes two bytes in UTF-8: the
    // four in the typed name give "_n_c_d_ Name".
    EXPECT_EQ(W->FZipFilename.rfind("_n_c_d_ Name_CB5DB", 0), 0u) << W->FZipFilename;
    EXPECT_TRUE(std::filesystem::is_regular_file(Wizard.ArchiveFolder() / W->FZipFilename));
    std::vector<std::string> onServer;
    for (const auto& entry : std::filesystem::directory_iterator(ftp.HomeFolder()))
        onServer.push_back(entry.path().filename().string());
    // Comparing the whole listing also shows that no second file was left on the server.
    EXPECT_EQ(onServer, std::vector<std::string>{W->FZipFilename});
    const auto requests = https.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(Field(requests[0], "filename"), W->FZipFilename);
    // The substitution is for file names only; the notification carries the name as typed.
    EXPECT_EQ(Field(requests[0], "name"), typed);
}

TEST_F(UploadPage, ConfirmedUploadFinishesAndNotifies) {
    FtpPeer ftp;
    HttpsPeer https;
    Prepare(ftp, https);
    W->FTimeOut = 30;
    RunUpload();

    EXPECT_EQ(Page(), W->tabFinished);
    EXPECT_EQ(W->FUploaded, "Y");
    // The setting is in seconds and the client's value in milliseconds, so 30 becomes 30000.
    EXPECT_EQ(W->FTP.TimeOut, 30000);
    EXPECT_EQ(cb5test::ReadFileBytes(ftp.HomeFolder() / W->FZipFilename), Archive);
    EXPECT_EQ(ftp.CountCommands("SIZE"), 1);

    const auto requests = https.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].Method, "POST");
    EXPECT_EQ(requests[0].Path, "/beacon2_system/index.php/Sendvaults/sendnotifications");
    const std::vector<std::pair<std::string, std::string>> form = {{"name", "Ann Smith & Co=1"},
                                                                   {"email", "ann@example.com"},
                                                                   {"uploaded", "Y"},
                                                                   {"filename", W->FZipFilename},
                                                                   {"web_password", WebPassword}};
    EXPECT_EQ(DecodeForm(requests[0].Body), form);
    // Looks at the raw body, because DecodeForm would accept %20 for a space just as well as the
    // plus sign expected here.
    EXPECT_EQ(requests[0].Body.rfind("name=Ann+Smith+%26+Co%3D1&", 0), 0u) << requests[0].Body;

    ASSERT_EQ(Watcher.Boxes().size(), 1u);
    EXPECT_EQ(Watcher.Boxes()[0].icon, QMessageBox::NoIcon);
    EXPECT_EQ(Text(Watcher.Boxes()[0].text), "Notification sent.\n");
    EXPECT_EQ(Text(Watcher.Boxes()[0].title), "Callbook 5 Database Upload");
    EXPECT_TRUE(W->FResponseReceived);

    const std::vector<std::string> info = {"Preparing to upload...",
                                           "Connected to server.",
                                           "Uploading compressed database...",
                                           "Waiting for a response from the server ...",
                                           "Upload has completed.",
                                           "Sending upload notification...",
                                           "Connection to server closed."};
    EXPECT_EQ(LogTexts("Info"), info);
    EXPECT_TRUE(LogTexts("Error").empty());

    const std::string log = LogFileText();
    // Neither password nor the key may reach the log, in an info entry or anywhere else in the
    // file.
    for (const std::string& secret : {ftp.Password(), WebPassword, Key})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;

    EXPECT_EQ(Text(W->lblStatus->text()), "Connection to server closed.");
    EXPECT_FALSE(W->UploadProgress->isHidden());
    EXPECT_TRUE(W->UploadProgress->isEnabled());
    EXPECT_EQ(W->ProgressBar->value(), W->ProgressBar->maximum());
    // Without this, a bar still at 0 of 0 would pass the comparison above.
    EXPECT_GT(W->ProgressBar->maximum(), 0);
    // Null means that each override cursor set during the step has been taken back.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

// A size that is not the archive's leaves the wizard on the upload page, without a notification.
TEST_F(UploadPage, RemoteSizeNotConfirmed) {
    struct Case {
        FtpPeer::Mode Mode;
        const char* LogText;
        const char* BoxText;
    } cases[] = {
        {FtpPeer::Mode::SizeShort, "Database did not fully upload!", "Database did not fully upload!"},
        {FtpPeer::Mode::SizeZero, "Upload failed!", "The upload failed!"},
        {FtpPeer::Mode::SizeNoNumber, "Upload failed!", "The upload failed!"},
    };
    // A new window and new peers per case keep fields, command counts and requests of one case out
    // of the next. The log and the recorded boxes are shared, so they are emptied by hand.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.LogText + std::string(" / mode ") + std::to_string(static_cast<int>(c.Mode)));
        W = Wizard.MakeWindow();
        ClearLog();
        Watcher.ClearBoxes();
        FtpPeer ftp(c.Mode);
        HttpsPeer https;
        Prepare(ftp, https);
        RunUpload();

        EXPECT_EQ(Page(), W->tabUpload);
        // The field stays empty here; "N" is set on the error path, which a wrong size does not
        // take.
        EXPECT_EQ(W->FUploaded, "");
        ASSERT_EQ(Watcher.Boxes().size(), 1u);
        EXPECT_EQ(Watcher.Boxes()[0].icon, QMessageBox::Critical);
        EXPECT_EQ(Text(Watcher.Boxes()[0].text), c.BoxText);
        EXPECT_EQ(LogTexts("Error"), std::vector<std::string>{c.LogText});
        EXPECT_TRUE(https.Requests().empty());
        EXPECT_FALSE(W->HTTPResponseTimer->isActive());
        EXPECT_EQ(Text(W->lblStatus->text()), "Connection to server closed.");
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    }
}

// An error reply to SIZE, unlike a wrong number, counts as a failed upload: the wizard returns to
// the welcome page and the maker is notified with "N". The timeout dialog is shown although the
// server did answer.
TEST_F(UploadPage, ErrorReplyToSizeTakesTheErrorPath) {
    FtpPeer ftp(FtpPeer::Mode::SizeError);
    HttpsPeer https;
    Prepare(ftp, https);
    RunUpload();

    EXPECT_EQ(Page(), W->tabWelcome);
    EXPECT_EQ(W->FUploaded, "N");
    const auto errors = LogTexts("Error");
    ASSERT_EQ(errors.size(), 1u);
    // The entry is checked in two parts, its fixed beginning and the client's message somewhere
    // after it, so the server's own wording may vary.
    EXPECT_EQ(errors[0].rfind("Upload failed: ", 0), 0u) << errors[0];
    EXPECT_NE(errors[0].find("Could not get the file size."), std::string::npos) << errors[0];

    const auto requests = https.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(Field(requests[0], "uploaded"), "N");

    // The reply first, then the task dialog.
    ASSERT_EQ(Watcher.Boxes().size(), 2u);
    EXPECT_EQ(Text(Watcher.Boxes()[0].text), "Notification sent.\n");
    const cb5test::BoxRecord& dialog = Watcher.Boxes()[1];
    EXPECT_EQ(Text(dialog.title), "Upload Timeout");
    EXPECT_EQ(Text(dialog.text), "The connection timed out while waiting for the server to respond.");
    EXPECT_EQ(Text(dialog.informativeText),
              "Please try uploading again, but first click Settings and change the Transfer Mode.");
    EXPECT_EQ(dialog.icon, QMessageBox::Warning);
    EXPECT_EQ(dialog.buttons, QMessageBox::Ok);
    EXPECT_EQ(Text(W->lblStatus->text()), "Connection to server closed.");
}

// The Timeout setting is the client's: a server that stays silent on SIZE ends the put's wait
// after it, on the error path.
TEST_F(UploadPage, TimeOutSettingReachesTheClient) {
    FtpPeer ftp(FtpPeer::Mode::SilentOnSize);
    HttpsPeer https;
    Prepare(ftp, https);
    // One second keeps the silent server's case well inside the 30 seconds that RunUpload allows.
    W->FTimeOut = 1;
    RunUpload();

    EXPECT_EQ(W->FTP.TimeOut, 1000);
    EXPECT_EQ(Page(), W->tabWelcome);
    EXPECT_EQ(W->FUploaded, "N");
    ASSERT_EQ(LogTexts("Error").size(), 1u);
    ASSERT_EQ(https.Requests().size(), 1u);
    EXPECT_EQ(Field(https.Requests()[0], "uploaded"), "N");
}

// The notification of a confirmed upload fails: the error path posts again with "N"; when that
// fails too, the error goes on to the program's handler and the wizard stays where it was.
TEST_F(UploadPage, ServerErrorOnTheNotification) {
    FtpPeer ftp;
    HttpsPeer https(HttpsPeer::Mode::Status500);
    Prepare(ftp, https);
    // Must be in place before the run, because the report opens while RunUpload is still waiting.
    Watcher.Answer(QMessageBox::Ignore); // "Continue" in the program's error report
    RunUpload();

    EXPECT_EQ(cb5test::ReadFileBytes(ftp.HomeFolder() / W->FZipFilename), Archive);
    const auto requests = https.Requests();
    // The order matters: the first post reports the confirmed upload, the second comes from the
    // error path after the first has failed.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(Field(requests[0], "uploaded"), "Y");
    EXPECT_EQ(Field(requests[1], "uploaded"), "N");
    EXPECT_EQ(W->FUploaded, "N");

    const auto errors = LogTexts("Error");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rfind("Upload failed: ", 0), 0u);
    // The error path's entry follows the first notification's.
    const std::vector<std::string> tail = {"Upload has completed.", "Sending upload notification...",
                                           "Upload failed: ", "Sending upload notification...",
                                           "Connection to server closed."};
    const auto log = Log();
    // Also guards the subtraction in the loop: with fewer entries than the tail has, the unsigned
    // difference would wrap round. With 11 entries and a tail of 5 the comparison starts at index
    // 6, and it looks at beginnings only, since the error text varies.
    ASSERT_GE(log.size(), tail.size());
    for (size_t i = 0; i < tail.size(); ++i)
        EXPECT_EQ(log[log.size() - tail.size() + i].Text.substr(0, tail[i].size()), tail[i]) << LogFileText();

    // No reply box, no "Upload Timeout": only the program's report of the unhandled error.
    ASSERT_EQ(Watcher.Boxes().size(), 1u);
    EXPECT_EQ(Watcher.Boxes()[0].icon, QMessageBox::Critical);
    EXPECT_NE(Text(Watcher.Boxes()[0].title), "Upload Timeout");
    EXPECT_EQ(Page(), W->tabUpload);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

// An empty reply: the box at once, the notification-error dialog at the watch's tick.
TEST_F(UploadPage, EmptyReplyThenTheWatchReports) {
    FtpPeer ftp;
    HttpsPeer https(HttpsPeer::Mode::Empty);
    Prepare(ftp, https);
    RunUpload();

    EXPECT_EQ(Page(), W->tabFinished);
    // The upload itself was confirmed, so the wizard is on the finished page, but an empty body
    // does not count as a reply and the watch stays on.
    EXPECT_FALSE(W->FResponseReceived);
    ASSERT_EQ(Watcher.Boxes().size(), 1u);
    EXPECT_EQ(Watcher.Boxes()[0].icon, QMessageBox::Critical);
    EXPECT_EQ(Text(Watcher.Boxes()[0].text), "Unable to get a response from the server.");
    EXPECT_TRUE(W->HTTPResponseTimer->isActive());
    EXPECT_EQ(W->HTTPResponseTimer->interval(), 10000);

    // Leaves 2 seconds beyond the 10 second interval for the tick and its dialog.
    ASSERT_TRUE(cb5test::WaitUntil([&] { return Watcher.Boxes().size() == 2; }, 12000));
    const cb5test::BoxRecord& dialog = Watcher.Boxes()[1];
    EXPECT_EQ(Text(dialog.title), "Notification Email Timeout");
    EXPECT_EQ(Text(dialog.text), "The connection timed out while waiting for the mail server to respond.");
    EXPECT_NE(
        Text(dialog.informativeText)
            .find("Please email <a href=\"mailto:help@example.org\">help@example.org</a> and let them know"),
        std::string::npos);
    EXPECT_EQ(dialog.icon, QMessageBox::Warning);
    // The watch reports once and then stops, so the dialog does not come back every 10 seconds.
    EXPECT_FALSE(W->HTTPResponseTimer->isActive());
}

// A second notification while the watch is on keeps the watch's phase; a reply makes its ticks idle.
TEST_F(UploadPage, ReplyWatchIsNotRestarted) {
    FtpPeer ftp;
    HttpsPeer https;
    Prepare(ftp, https);
    W->HTTPResponseTimer->setInterval(10000);
    W->HTTPResponseTimer->start();
    // Lets 3 of the 10 seconds pass, so about 7 are left when the notification goes out. The limit
    // of 8 below lies between that and the nearly 10 of a restarted timer, with room for the
    // coarse timer's drift of half a second.
    cb5test::Spin(3000);
    W->FUploaded = "Y";
    W->SendNotification();

    EXPECT_TRUE(W->FResponseReceived);
    EXPECT_TRUE(W->HTTPResponseTimer->isActive());
    // A restarted watch would have about 10 s left (a coarse timer may move by 5%).
    EXPECT_LE(W->HTTPResponseTimer->remainingTime(), 8000);

    // Calls the tick by hand: with the reply already received it opens no dialog and leaves the
    // timer running.
    W->HTTPResponseTimerTimer();
    EXPECT_TRUE(W->HTTPResponseTimer->isActive());
    EXPECT_EQ(Watcher.Boxes().size(), 1u); // only the reply
}

TEST_F(UploadPage, TransferModeSetting) {
    struct Case {
        int32_t Setting;
        // Of the three settings tried, 1 gives passive mode. 2 has no entry in the settings list
        // and is treated like 0, as active mode.
        bool Passive;
    } cases[] = {{1, true}, {0, false}, {2, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Setting);
        W = Wizard.MakeWindow();
        FtpPeer ftp;
        HttpsPeer https;
        Prepare(ftp, https, 5000);
        W->FTransferMode = c.Setting;
        RunUpload();

        EXPECT_EQ(W->FTP.PassiveMode, c.Passive);
        EXPECT_EQ(Page(), W->tabFinished);
        EXPECT_EQ(cb5test::ReadFileBytes(ftp.HomeFolder() / W->FZipFilename), Archive);
        // Each mode has an older and an extended command, and which one a client sends can depend
        // on the address family, so both are counted.
        const int passive = ftp.CountCommands("PASV") + ftp.CountCommands("EPSV");
        const int active = ftp.CountCommands("PORT") + ftp.CountCommands("EPRT");
        EXPECT_EQ(passive > 0, c.Passive);
        EXPECT_EQ(active > 0, !c.Passive);
    }
}

// Cancel while the archive is being put: once the put returns the program is asked to end; no
// size query, no notification, nothing logged by the step.
TEST_F(UploadPage, CancelDuringThePut) {
    FtpPeer ftp;
    HttpsPeer https;
    // 64 MiB is meant to take several progress reports, so that one of them falls strictly between
    // start and end and the click comes in the middle of the put.
    Prepare(ftp, https, 64 * 1024 * 1024);
    bool clicked = false;
    // Replaces the window's own progress handler, so it has to pass each report on for the page to
    // keep up. The click is posted to the event loop instead of being made inside the client's
    // callback, and the flag limits it to one.
    W->FTP.OnProgress = [&](int64_t done, int64_t total) {
        if (!clicked && done > 0 && done < total) {
            clicked = true;
            QTimer::singleShot(0, W->btnCancel, &QPushButton::click);
        }
        W->FTPProgress(done, total);
    };
    bool quitAsked = false;
    // The lambda writes to a local variable, so the connection is cut again before the test
    // returns.
    const auto connection = QObject::connect(qApp, &QCoreApplication::aboutToQuit, [&] { quitAsked = true; });
    QTimer::singleShot(0, [&] { W->SetActivePage(W->tabUpload); });
    // Ends the loop if the cancel never does. The exit code 2 tells that case from a normal quit,
    // which returns 0.
    QTimer::singleShot(60000, [] { QCoreApplication::exit(2); });
    // A real event loop is needed here, because a request to quit acts on a running exec and
    // aboutToQuit is sent when that loop ends.
    const int result = QCoreApplication::exec();
    QObject::disconnect(connection);

    EXPECT_EQ(result, 0);
    EXPECT_TRUE(quitAsked);
    EXPECT_TRUE(clicked);
    EXPECT_TRUE(W->FAborted);
    // The step has run to its end: the connection is closed.
    ASSERT_TRUE(cb5test::WaitUntil([&] { return !W->FTP.Active() && !W->FTPTimer->isActive(); }, 30000));
    EXPECT_EQ(ftp.CountCommands("STOR"), 1);
    // The put was started once, but no size is asked for after it, which shows that the cancel is
    // looked at before the check.
    EXPECT_EQ(ftp.CountCommands("SIZE"), 0);
    EXPECT_TRUE(https.Requests().empty());
    EXPECT_TRUE(LogTexts("Error").empty());
    // Still empty: a cancelled upload counts neither as done nor as failed.
    EXPECT_EQ(W->FUploaded, "");
    EXPECT_TRUE(Watcher.Boxes().empty());
}

// Without usable support settings nothing is sent, and the box names the problem but no secret.
TEST_F(UploadPage, SupportSettingsUnusable) {
    struct Case {
        const char* Name;
        bool WriteFile;
        // The bad key keeps the length of the good one, 40 characters, and just its first two are
        // not hexadecimal digits. The length alone therefore cannot give it away.
        std::string Key;
    } cases[] = {{"missing file", false, Key}, {"key not hexadecimal", true, "ZZ" + Key.substr(2)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        W = Wizard.MakeWindow();
        ClearLog();
        Watcher.ClearBoxes();
        FtpPeer ftp;
        HttpsPeer https;
        // Removed in both cases, so the first finds no file at all. Removing a file that is not
        // there is no error for this call.
        std::filesystem::remove(Wizard.Home.ProductFolder() / cb5::SupportIniFilename);
        if (c.WriteFile)
            WriteSupportIni(ftp, https, c.Key);
        PrepareArchive();
        RunUpload();

        EXPECT_EQ(Page(), W->tabUpload);
        ASSERT_EQ(Watcher.Boxes().size(), 1u);
        EXPECT_EQ(Watcher.Boxes()[0].icon, QMessageBox::Critical);
        const std::string box = Text(Watcher.Boxes()[0].text);
        EXPECT_NE(box.find("settings could not be read"), std::string::npos) << box;
        for (const std::string& secret : {ftp.Password(), WebPassword, c.Key, std::string("ZZ")})
            EXPECT_EQ(box.find(secret), std::string::npos) << box;
        // The settings are read before any connection is made, so the FTP peer has not even seen a
        // log-in.
        EXPECT_TRUE(ftp.ReceivedCommands().empty());
        EXPECT_TRUE(https.Requests().empty());
        EXPECT_EQ(LogTexts("Info"), std::vector<std::string>{"Preparing to upload..."});
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    }
}

// A refused log-in or an archive that cannot be read is not the step's to handle: the program's
// report shows it, nothing is logged or sent, and the wizard stays on the upload page.
TEST_F(UploadPage, ErrorsBeforeThePutGoToTheProgramsReport) {
    for (const bool loginRefused : {true, false}) {
        SCOPED_TRACE(loginRefused ? "log-in refused" : "archive missing");
        W = Wizard.MakeWindow();
        ClearLog();
        Watcher.ClearBoxes();
        FtpPeer ftp;
        HttpsPeer https;
        WriteSupportIni(ftp, https, Key, loginRefused ? "not-the-password" : "");
        PrepareArchive();
        // The archive is deleted after its name and size were set, so the step learns of it only
        // when it opens the file.
        if (!loginRefused)
            std::filesystem::remove(W->FZipPathAndFilename);
        Watcher.Answer(QMessageBox::Ignore); // "Continue"
        RunUpload();

        ASSERT_EQ(Watcher.Boxes().size(), 1u);
        EXPECT_EQ(Watcher.Boxes()[0].icon, QMessageBox::Critical);
        EXPECT_EQ(Text(Watcher.Boxes()[0].title), "Sendvault");
        EXPECT_EQ(Page(), W->tabUpload);
        EXPECT_FALSE(W->FTP.Active());
        EXPECT_EQ(ftp.CountCommands("STOR"), 0);
        EXPECT_TRUE(https.Requests().empty());
        EXPECT_TRUE(LogTexts("Error").empty());
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
        // The two cases stop at different points. A refused log-in ends before "Connected to
        // server." is logged, while a missing archive is noticed after the connection is up, which
        // is then closed and logged as closed.
        const std::vector<std::string> info =
            loginRefused ? std::vector<std::string>{"Preparing to upload..."}
                         : std::vector<std::string>{"Preparing to upload...", "Connected to server.",
                                                    "Uploading compressed database...",
                                                    "Connection to server closed."};
        EXPECT_EQ(LogTexts("Info"), info);
    }
}

// Progress of an archive of 2 GiB and more is scaled onto the bar, never wrapped.
TEST_F(UploadPage, ProgressOfLargeArchives) {
    // 6 GiB is 6442450944 bytes, and even the half reported first, 3221225472, is above the
    // 2147483647 that the bar's int can hold. The braces make the product 64 bits wide from its
    // first factor on.
    const int64_t total = int64_t{6} * 1024 * 1024 * 1024;
    W->FTPProgress(total / 2, total);
    // Makes sure the division in the next check is not by zero.
    EXPECT_GT(W->ProgressBar->maximum(), 0);
    EXPECT_NEAR(double(W->ProgressBar->value()) / W->ProgressBar->maximum(), 0.5, 1e-6);
    W->FTPProgress(total, total);
    EXPECT_EQ(W->ProgressBar->value(), W->ProgressBar->maximum());
    EXPECT_EQ(Text(W->lblStatus->text()), "Waiting for a response from the server ...");
    // One entry after two reports: the half-way report logs nothing, and reaching the total writes
    // the waiting message.
    EXPECT_EQ(LogTexts("Info"), std::vector<std::string>{"Waiting for a response from the server ..."});
}

} // namespace
