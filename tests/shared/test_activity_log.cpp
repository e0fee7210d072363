/*
 * Drives TActivityLog with a clock moved by hand and compares whole log files byte for byte. The
 * fixture supplies a scratch home and default format settings, builds logs on its own clock, and
 * reads back the file for a given prefix and date. Because time stands still until a test moves
 * it, expected lines can be spelled out as stamp, level and text, each closed by a semicolon, with
 * CRLF at the end. A hook in the clock lets a test run code in the middle of an entry. The format
 * settings are shared state, so they are saved before a test and put back after it.
 */
#include "MyActivityLog.h"
#include "FormatSettings.h"
#include "SysUtils.h"

#include "ScratchHome.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <regex>
#include <sstream>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

using namespace cb5;
using cb5test::ReadFileBytes;
namespace fs = std::filesystem;

namespace {

// A clock the test moves; OnRead runs inside the log's reading of it.
struct TestClock {
    TLocalTime Now;
    std::function<void()> OnRead;
    // The returned function keeps a pointer to this object, not a copy of the time. Logs already
    // built therefore see later changes, and the clock must outlive them.
    TClock Source() {
        return [this] {
            if (OnRead)
                OnRead();
            // Read after the hook, so a hook that moves the clock changes the time this same
            // reading returns.
            return Now;
        };
    }
    void Set(int y, int mo, int d, int h = 14, int mi = 7, int s = 9, int ms = 123) {
        Now = TLocalTime{y, mo, d, h, mi, s, ms};
    }
};

class ActivityLog : public ::testing::Test {
protected:
    // The settings are saved before they are reset, or TearDown would restore the defaults instead
    // of the earlier values.
    void SetUp() override {
        FSaved = FormatSettings();
        FormatSettings() = TFormatSettings();
        FClock.Set(2024, 3, 5);
        FLogs = FHome.ProductFolder() / "ServerLogs";
        fs::remove(FHome.ProductFolder()); // so that the log has to create it
    }
    void TearDown() override { FormatSettings() = FSaved; }

    fs::path Logs() const { return FLogs; }
    // Puts the name together itself instead of asking the log for its path, so a log writing to
    // the wrong file shows up as a mismatch.
    std::string LogFile(const char* date, const char* prefix = "Fetchvault") const {
        return ReadFileBytes(Logs() / (std::string(prefix) + "-" + date + ".logfile"));
    }
    std::unique_ptr<TActivityLog> MakeLog(const char* prefix = "Fetchvault") {
        return std::make_unique<TActivityLog>("ServerLogs", prefix, FClock.Source());
    }

    cb5test::ScratchHome FHome;
    fs::path FLogs;
    TestClock FClock;
    TFormatSettings FSaved;
};

} // namespace

TEST_F(ActivityLog, OnlyErrorsPassBeforeActive) {
    auto log = MakeLog();
    EXPECT_TRUE(fs::is_directory(Logs()));
    EXPECT_EQ(log->LogFolder(), Logs().string());
    EXPECT_FALSE(fs::exists(log->LogFilePath())); // the constructor creates no file
    // The log is not active yet, so these four calls must be dropped without even creating an
    // empty file.
    log->AddLogEntry("not yet");
    log->AddWarningEntry("not yet");
    log->AddDebugEntry("not yet");
    log->AddMemoryUsage();
    EXPECT_FALSE(fs::exists(log->LogFilePath()));
    log->AddErrorEntry("Connect failed.");
    EXPECT_EQ(log->LogFilePath(), (Logs() / "Fetchvault-2024-03-05.logfile").string());
    EXPECT_EQ(LogFile("2024-03-05"), "2024-03-05 14:07:09.123;Error;Connect failed.;\r\n");
}

// ErrorLogging stops errors even on an active log, while Info entries still pass.
TEST_F(ActivityLog, ErrorLoggingOffDropsErrors) {
    auto log = MakeLog();
    log->Active = true;
    log->ErrorLogging = false;
    log->AddErrorEntry("dropped");
    log->AddLogEntry("kept");
    EXPECT_EQ(LogFile("2024-03-05"), "2024-03-05 14:07:09.123;Info;kept;\r\n");
}

// Raw line breaks vanish from the text, but br and hr tags turn into CRLF, so one entry can span
// several lines. Semicolons are not escaped: "a;b;c" adds separators to the line.
TEST_F(ActivityLog, LineLayoutLineBreaksAndMarkup) {
    struct Case {
        const char* text;
        const char* field; // what the line holds between "Info;" and the final ";"
    } cases[] = {
        {"Connected to server.", "Connected to server."},
        {"first\r\nsecond\nthird\r", "firstsecondthird"},
        {"", ""},
        {"\r\n\n", ""},
        {"a;b;c", "a;b;c"},
        {"<b>Done</b>", "Done"},
        {"one<br>two<BR/>three<Hr>", "one\r\ntwo\r\nthree\r\n"},
        {"a < b and c > d", "a < b and c > d"},
        {"x<y", "x<y"},
        {"x <y> z", "x  z"}, // a blank on one side only makes no plain sign
        {"<i >ok", "ok"},
        {"keep <i unclosed", "keep <i unclosed"},
        {"<a href=\"x > y\">link</a>", "link"},
        {"p &lt; q &gt; r", "p < q > r"},
    };
    auto log = MakeLog();
    log->Active = true;
    // All entries carry the same fixed time and land in one file, so a single comparison at the
    // end also checks their order.
    std::string expected;
    for (const Case& c : cases) {
        log->AddLogEntry(c.text);
        expected += std::string("2024-03-05 14:07:09.123;Info;") + c.field + ";\r\n";
    }
    log->AddWarningEntry("w");
    log->AddDebugEntry("d");
    expected += "2024-03-05 14:07:09.123;Warning;w;\r\n2024-03-05 14:07:09.123;Debug;d;\r\n";
    EXPECT_EQ(LogFile("2024-03-05"), expected);
}

// The setting replaces only the separators within the time. The dashes of the date and the dot
// before the milliseconds stay, and 9:5:3.7 is padded to 09.05.03.007.
TEST_F(ActivityLog, TimeStampUsesTheRegionalTimeSeparator) {
    FormatSettings().TimeSeparator = ".";
    FClock.Set(2024, 12, 31, 9, 5, 3, 7);
    auto log = MakeLog();
    log->AddErrorEntry("x");
    EXPECT_EQ(LogFile("2024-12-31"), "2024-12-31 09.05.03.007;Error;x;\r\n");
}

#ifndef _WIN32
// The text goes in as UTF-8. The bytes C3 A9 become the single byte E9, and the Cyrillic letter,
// which the code page lacks, becomes a question mark.
TEST_F(ActivityLog, WritesTheAnsiCodePage) {
    auto log = MakeLog();
    log->AddErrorEntry("caf\xC3\xA9 \xD0\x96");
    EXPECT_EQ(LogFile("2024-03-05"), "2024-03-05 14:07:09.123;Error;caf\xE9 ?;\r\n");
}
#endif

TEST_F(ActivityLog, NewDateMovesToANewFileAlsoBackwards) {
    auto log = MakeLog();
    log->Active = true;
    log->AddLogEntry("day one");
    FClock.Set(2024, 3, 6, 0, 0, 1, 0);
    EXPECT_EQ(log->LogFilePath(), (Logs() / "Fetchvault-2024-03-05.logfile").string()); // nothing at midnight
    log->AddLogEntry("day two");
    FClock.Set(2024, 3, 9, 8, 0, 0, 0); // days 7 and 8 had no entries
    log->AddErrorEntry("day five");
    FClock.Set(2024, 3, 5, 23, 59, 59, 999); // the clock was set back
    log->AddLogEntry("back");
    // Comparing only the day of the month would miss this change and keep writing to the March
    // file. The next step does the same for the year, with day and month equal.
    FClock.Set(2024, 4, 5, 9, 0, 0, 0); // the same day of the month
    log->AddLogEntry("month");
    FClock.Set(2025, 4, 5, 9, 0, 0, 0);
    log->AddLogEntry("year");

    EXPECT_EQ(LogFile("2024-03-05"),
              "2024-03-05 14:07:09.123;Info;day one;\r\n2024-03-05 23:59:59.999;Info;back;\r\n");
    EXPECT_EQ(LogFile("2024-03-06"), "2024-03-06 00:00:01.000;Info;day two;\r\n");
    EXPECT_EQ(LogFile("2024-03-09"), "2024-03-09 08:00:00.000;Error;day five;\r\n");
    EXPECT_EQ(LogFile("2024-04-05"), "2024-04-05 09:00:00.000;Info;month;\r\n");
    EXPECT_EQ(LogFile("2025-04-05"), "2025-04-05 09:00:00.000;Info;year;\r\n");
    EXPECT_FALSE(fs::exists(Logs() / "Fetchvault-2024-03-07.logfile"));
}

TEST_F(ActivityLog, LaterRunAppendsWithoutHeader) {
    // The temporary log is destroyed at the end of the statement, so each of these lines acts as a
    // separate run of a program.
    MakeLog()->AddErrorEntry("run one");
    FClock.Set(2024, 3, 5, 15, 0, 0, 0);
    MakeLog()->AddErrorEntry("run two");
    MakeLog("Sendvault")->AddErrorEntry("other program");
    EXPECT_EQ(LogFile("2024-03-05"),
              "2024-03-05 14:07:09.123;Error;run one;\r\n2024-03-05 15:00:00.000;Error;run two;\r\n");
    EXPECT_EQ(LogFile("2024-03-05", "Sendvault"), "2024-03-05 15:00:00.000;Error;other program;\r\n");
}

TEST_F(ActivityLog, UnopenableFileRaisesAndTheNextEntryWorks) {
    auto log = MakeLog();
    // The log must already exist here, since it supplies the path, but it has not opened the file
    // yet.
    fs::create_directories(log->LogFilePath()); // a folder where the file should be
    EXPECT_THROW(log->AddErrorEntry("lost"), EFOpenError);
    fs::remove(log->LogFilePath());
    log->AddErrorEntry("written"); // FBusy was cleared
    EXPECT_EQ(LogFile("2024-03-05"), "2024-03-05 14:07:09.123;Error;written;\r\n");
}

TEST_F(ActivityLog, EntryDuringAnEntryIsDropped) {
    auto log = MakeLog();
    log->Active = true;
    bool inside = false;
    FClock.OnRead = [&] {
        // Keeps the hook from calling itself without end if the nested entry reads the clock too.
        if (inside)
            return;
        inside = true;
        log->AddErrorEntry("nested"); // runs while the outer entry is being written
        inside = false;
    };
    log->AddLogEntry("outer");
    // The hook refers to locals of this test, while the clock belongs to the fixture and outlives
    // them.
    FClock.OnRead = nullptr;
    EXPECT_EQ(LogFile("2024-03-05"), "2024-03-05 14:07:09.123;Info;outer;\r\n");
}

TEST_F(ActivityLog, ReportsHaveNoLevelName) {
    auto log = MakeLog();
    log->Active = true;
    log->AddMemoryUsage();
    log->AddSystemInformation();
    std::string text = LogFile("2024-03-05");
    // The level field is empty, hence two semicolons in a row. The figures depend on the machine,
    // so only their form is checked, and regex_match demands that these two lines are the whole
    // file.
    std::regex layout("2024-03-05 14:07:09\\.123;;Memory usage: [0-9]+ KB;\r\n"
                      "2024-03-05 14:07:09\\.123;;[^;\r\n]+;\r\n");
    EXPECT_TRUE(std::regex_match(text, layout)) << text;
}

#ifndef _WIN32
TEST_F(ActivityLog, TwoProcessesAppendingNeverOverwriteEachOther) {
    constexpr int PerProcess = 300;
    std::string path;
    pid_t children[2];
    for (int c = 0; c < 2; ++c) {
        children[c] = fork();
        ASSERT_GE(children[c], 0);
        if (children[c] == 0) {
            // Built after the fork, so each process has its own log object and opens the file by
            // itself.
            TActivityLog log("ServerLogs", "Fetchvault", FClock.Source());
            for (int i = 0; i < PerProcess; ++i)
                log.AddErrorEntry("process " + std::to_string(c) + " entry " + std::to_string(i));
            // Leaves without running destructors or returning into the test runner; otherwise the
            // child would clean up the fixture it shares with its parent and go on running tests.
            _exit(0);
        }
    }
    for (pid_t child : children) {
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::istringstream lines(LogFile("2024-03-05"));
    std::string line;
    int count[2] = {0, 0};
    // getline removes the line feed only, so the carriage return is still part of the line. Two
    // entries mixed into one line fail this match, and overwritten entries leave a count below
    // 300.
    std::regex layout("2024-03-05 14:07:09\\.123;Error;process ([01]) entry [0-9]+;\r");
    while (std::getline(lines, line)) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, layout)) << line;
        ++count[m[1].str()[0] - '0'];
    }
    EXPECT_EQ(count[0], PerProcess);
    EXPECT_EQ(count[1], PerProcess);
}
#endif
