#ifndef _WIN32
// The POSIX service backend end to end against the stand-in systemctl.

#include "ScratchHome.h"
#include "ServiceManagement.h"
#include "ServiceStandIn.h"
#include "SysUtils.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

using namespace cb5;
using cb5test::ServiceStandIn;

namespace {

// The tests use this display name, while the commands they expect name callbook5server.service:
// lower case, with the blanks dropped.
const std::string kService = "Callbook 5 Server";

// The code of the EOSError the call raises; 0 when it raises none.
uint32_t CodeOf(const std::function<void()>& call, std::string* message = nullptr) {
    // Only EOSError is caught. Another exception type passes through and fails the test instead of
    // looking like code 0.
    try {
        call();
    } catch (const EOSError& e) {
        if (message)
            *message = e.what();
        return e.ErrorCode;
    }
    return 0;
}

// What the codes mean on this system.
std::string TextOf(uint32_t code) {
    switch (code) {
    case 5:
        return "The service manager (systemd) refused the request: administrator rights are needed";
    case 1056:
        return "The service is already running";
    case 1058:
        return "The service's systemd unit is masked, so it cannot be started";
    case 1060:
        return "No systemd unit is installed for this service";
    case 1061:
        return "The service manager (systemd) did not carry out the request";
    case 1062:
        return "The service is not running";
    case 1065:
        return "The service manager (systemd) could not be reached";
    default:
        return "?";
    }
}

// MessageOf(1060) gives "System Error.  Code: 1060." and the text for 1060 on a second line. A
// detail, such as systemctl's own words, becomes a third line, and an empty one adds no line
// break.
std::string MessageOf(uint32_t code, const std::string& detail = "") {
    return "System Error.  Code: " + std::to_string(code) + ".\r\n" + TextOf(code) +
           (detail.empty() ? "" : "\r\n" + detail);
}

// PATH with only a folder holding a systemctl script, for the duration of a scope.
class StubSystemctl {
public:
    // FSaved is filled in the initializer list, before setenv replaces PATH. While the object
    // lives no other folder is searched, so the script has to manage with shell builtins such as
    // echo and printf.
    StubSystemctl(const cb5test::ScratchHome& home, const std::string& script)
        : FSaved(std::getenv("PATH")), FFolder(home.Root() / "stub-bin") {
        std::filesystem::create_directories(FFolder);
        cb5test::WriteFileBytes(FFolder / "systemctl", script);
        // Without the execute permission the file would not count as a systemctl at all.
        std::filesystem::permissions(FFolder / "systemctl", std::filesystem::perms::owner_all);
        setenv("PATH", FFolder.c_str(), 1);
    }
    ~StubSystemctl() { setenv("PATH", FSaved.c_str(), 1); }

private:
    std::string FSaved;
    std::filesystem::path FFolder;
};

bool EventuallyFalse(const std::function<bool()>& condition) {
    // Polls up to 250 times, 20 ms apart, so it gives up after about 5 seconds. The condition is
    // asked once more after the loop, and that last answer is the result.
    for (int i = 0; i < 250 && condition(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return !condition();
}

class ServicePosix : public ::testing::Test {
protected:
    cb5test::ScratchHome home;
    ServiceStandIn manager;
};

} // namespace

TEST_F(ServicePosix, StartAndStopDriveTheUnit) {
    manager.Install(kService);
    StartServiceByName(kService);
    EXPECT_TRUE(manager.IsRunning(kService));
    EXPECT_TRUE(IsProcessRunning("callbook5server.exe"));

    StopServiceByName(kService);
    EXPECT_FALSE(manager.IsRunning(kService));
    EXPECT_EQ(ServiceStatus.dwCurrentState, 3u); // stop pending

    // Requests go out queued, with the unit behind "--".
    const auto calls = manager.Calls();
    ASSERT_FALSE(calls.empty());
    // "--no-block" queues the job instead of waiting for it, and "--no-ask-password" keeps
    // systemctl from prompting. After "--" nothing is read as an option.
    const std::vector<std::string> stop{"--no-ask-password", "--no-block", "stop", "--",
                                        "callbook5server.service"};
    EXPECT_EQ(calls.back(), stop);
}

TEST_F(ServicePosix, FailuresCarryTheServiceManagerCodes) {
    manager.Install(kService);
    struct Case {
        const char* what;
        std::function<void()> arrange;
        std::function<void()> call;
        uint32_t code;
        // The default lets the cases without systemctl output leave the detail out; their message
        // then ends after the code's text.
        std::string detail = "";
    };
    // The order matters, because the cases share one manager. The unit must still be stopped for
    // 1062, the refusal set for "start refused" is lifted before the unit is started for 1056, and
    // "stop refused" needs it running. Refusal::All comes last.
    const Case cases[] = {
        {"start of a unit that is not installed", [] {}, [] { StartServiceByName("No Such Server"); }, 1060},
        {"stop of a unit that is not installed", [] {}, [] { StopServiceByName("No Such Server"); }, 1060},
        {"stop of a stopped unit", [] {}, [] { StopServiceByName(kService); }, 1062},
        {"start refused", [&] { manager.SetRefusal(ServiceStandIn::Refusal::Control); },
         [] { StartServiceByName(kService); }, 5,
         "systemctl: Failed to start callbook5server.service: Access denied"},
        {"start of a running unit",
         [&] {
             manager.SetRefusal(ServiceStandIn::Refusal::None);
             manager.Start(kService);
         },
         [] { StartServiceByName(kService); }, 1056},
        {"stop refused", [&] { manager.SetRefusal(ServiceStandIn::Refusal::Control); },
         [] { StopServiceByName(kService); }, 5,
         "systemctl: Failed to stop callbook5server.service: Access denied"},
        {"existence test refused by the manager", [&] { manager.SetRefusal(ServiceStandIn::Refusal::All); },
         [] { ServiceExists(kService); }, 5, "systemctl: Failed to get properties: Access denied"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.arrange();
        std::string message;
        // Later cases build on the state this one leaves, so a wrong code ends the test here.
        ASSERT_EQ(CodeOf(c.call, &message), c.code);
        EXPECT_EQ(message, MessageOf(c.code, c.detail));
    }
    // The refused stop left the unit running.
    EXPECT_TRUE(manager.IsRunning(kService));
}

TEST_F(ServicePosix, ExistsForAnInstalledUnitRunningOrNot) {
    EXPECT_FALSE(ServiceExists(kService));
    manager.Install(kService);
    EXPECT_TRUE(ServiceExists(kService));
    manager.Start(kService);
    EXPECT_TRUE(ServiceExists(kService));
    // The match ignores letter case, as the unit name is in lower case anyway.
    EXPECT_TRUE(ServiceExists("CALLBOOK 5 SERVER"));
    // Refused control leaves the query alone.
    manager.SetRefusal(ServiceStandIn::Refusal::Control);
    EXPECT_TRUE(ServiceExists(kService));
}

TEST_F(ServicePosix, NoSystemctlIsAManagerThatCannotBeOpened) {
    const std::string empty = (home.Root() / "empty-bin").string();
    std::filesystem::create_directories(empty);
    // A systemctl that cannot be run counts as none.
    cb5test::WriteFileBytes(home.Root() / "empty-bin" / "systemctl", "#!/bin/sh\nexit 0\n");
    const std::string saved = std::getenv("PATH");
    setenv("PATH", empty.c_str(), 1);
    manager.Install(kService);
    std::string message;
    // The three codes are collected first and compared only after PATH is back, so the checks run
    // in the normal environment. ServiceExists raises here instead of returning false: without a
    // manager it cannot tell whether the unit exists.
    const uint32_t exists = CodeOf([] { ServiceExists(kService); }, &message);
    const uint32_t start = CodeOf([] { StartServiceByName(kService); });
    const uint32_t stop = CodeOf([] { StopServiceByName(kService); });
    setenv("PATH", saved.c_str(), 1);
    EXPECT_EQ(exists, 1065u);
    EXPECT_EQ(message, MessageOf(1065, "No systemctl was found on the PATH"));
    EXPECT_EQ(start, 1065u);
    EXPECT_EQ(stop, 1065u);
}

TEST_F(ServicePosix, ASystemctlWithoutARunningManagerIsOneThatCannotBeOpened) {
    manager.Install(kService);
    // Without its state the stand-in answers as systemctl does on a machine not booted with systemd.
    const std::string state = std::getenv("CB5_SYSTEMCTL_STATE");
    // The value was copied into a string first, because the pointer from getenv need not stay
    // valid once the variable is removed.
    unsetenv("CB5_SYSTEMCTL_STATE");
    std::string message;
    const uint32_t exists = CodeOf([] { ServiceExists(kService); }, &message);
    const uint32_t start = CodeOf([] { StartServiceByName(kService); });
    setenv("CB5_SYSTEMCTL_STATE", state.c_str(), 1);
    EXPECT_EQ(exists, 1065u);
    EXPECT_EQ(start, 1065u);
    EXPECT_EQ(message, MessageOf(1065, "systemctl: System has not been booted with systemd as init system "
                                       "(PID 1). Can't operate. Failed to connect to bus: Host is down"));
}

TEST_F(ServicePosix, RequestsThatSystemctlTurnsDownCarryItsMessage) {
    // The unit is installed and running; the request itself fails with systemctl's words on stderr.
    struct Case {
        std::string complaint;
        int status;
        uint32_t code;
    } cases[] = {
        {"Failed to stop callbook5server.service: Unit callbook5server.service is masked.", 1, 1058},
        {"Job for callbook5server.service canceled.", 1, 1061},
        {"Failed to stop callbook5server.service: Unit callbook5server.service not loaded.", 5, 1060},
        {"Failed to connect to bus: No such file or directory", 1, 1065},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.complaint);
        // The script answers a call with "show" among its arguments as a loaded, active unit, so
        // the stop gets past the state query. Other calls print one line on stdout, the complaint
        // on stderr, and exit with the given status. The complaint stands between single quotes in
        // the script, so it must not contain one.
        StubSystemctl stub(home, "#!/bin/sh\nfor a; do [ \"$a\" = show ] && { echo LoadState=loaded; "
                                 "echo ActiveState=active; exit 0; }; done\necho 'ignored on stdout'\n"
                                 "printf '%s\\n' '" +
                                     c.complaint + "' >&2\nexit " + std::to_string(c.status) + "\n");
        std::string message;
        // Three complaints share exit status 1 and still expect 1058, 1061 and 1065, so the code
        // has to come from the wording and not from the status alone.
        EXPECT_EQ(CodeOf([] { StopServiceByName(kService); }, &message), c.code);
        EXPECT_EQ(message, MessageOf(c.code, "systemctl: " + c.complaint));
    }
}

TEST_F(ServicePosix, NamesThatSystemctlWouldReadAsOptionsOrPatternsNeverReachIt) {
    manager.Install(kService);
    manager.Start(kService);
    // Empties the log after the setup, so that a call found at the end can only come from the
    // names below.
    manager.ClearCalls();
    for (const char* name : {"-H", "--host=example", "*", "callbook*", "call?ook5server", "[c]allbook5server",
                             "callbook5server/../x", "callbook\n5", ""}) {
        SCOPED_TRACE(name);
        // Start and stop raise 123 for such a name, while ServiceExists just answers false.
        EXPECT_EQ(CodeOf([&] { StopServiceByName(name); }), 123u);
        EXPECT_EQ(CodeOf([&] { StartServiceByName(name); }), 123u);
        EXPECT_FALSE(ServiceExists(name));
    }
    EXPECT_TRUE(manager.Calls().empty());
    // "callbook*" and "call?ook5server" would match this unit as patterns, so a stop that got
    // through would show here.
    EXPECT_TRUE(manager.IsRunning(kService));
}

TEST_F(ServicePosix, StopReturnsBeforeTheProcessHasGone) {
    manager.Install(kService);
    manager.Start(kService);
    // The pid is taken before the stop, while the unit is surely running, and is used afterwards
    // to follow this one process.
    const int pid = manager.Pid(kService);
    ASSERT_NE(pid, 0);

    StopServiceByName(kService);
    // The dummy takes a moment to shut down; the stop did not wait for it. (Other suites may run
    // dummies of their own at the same time, so the end is watched on this one's pid.)
    EXPECT_TRUE(cb5test::ProcessAlive(pid));
    EXPECT_TRUE(IsProcessRunning("Callbook5Server.exe"));
    EXPECT_TRUE(EventuallyFalse([pid] { return cb5test::ProcessAlive(pid); }));
}

TEST_F(ServicePosix, ProcessTestIgnoresOnlyAsciiCase) {
    const auto folder = home.Root() / "bin";
    cb5test::DummyProcess plain(folder, "sv5probe");
    cb5test::DummyProcess accented(folder, "caf\xC3\xA9probe"); // "caféprobe"
    struct Case {
        std::string wanted;
        bool running;
    };
    // A trailing ".exe" in any letter case is dropped before comparing, but the rest must match in
    // full: "sv5prob" and "sv5probe.ex" fail. A name with a folder is compared as a whole path, so
    // "bin/sv5probe" fails although the process runs from a folder called bin.
    const Case cases[] = {
        {"sv5probe", true},
        {"SV5PROBE", true},
        {"Sv5Probe.exe", true},
        {"sv5probe.EXE", true},
        {"sv5prob", false},
        {"sv5probe.ex", false},
        {"CAF\xC3\xA9PROBE", true},  // only the ASCII letters differ
        {"CAF\xC3\x89PROBE", false}, // "CAFÉPROBE": é and É are different letters here
        {plain.Path().string(), true},
        {plain.Path().string() + ".exe", true},
        {(home.Root() / "elsewhere" / "sv5probe").string(), false},
        {"bin/sv5probe", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wanted);
        EXPECT_EQ(IsProcessRunning(c.wanted), c.running);
    }
}

TEST_F(ServicePosix, ProcessTestFindsAProcessWhoseFileWasReplaced) {
    const auto folder = home.Root() / "bin";
    cb5test::DummyProcess probe(folder, "sv5gone");
    std::filesystem::remove(probe.Path()); // /proc/<pid>/exe now ends in " (deleted)"
    // The process lives on after its file is removed. Both the bare name and the full path must
    // match once the " (deleted)" ending is set aside.
    EXPECT_TRUE(IsProcessRunning("sv5gone.exe"));
    EXPECT_TRUE(IsProcessRunning(probe.Path().string()));
}

#endif
