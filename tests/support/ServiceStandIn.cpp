/*
 * Puts a scripted systemctl first on PATH, so that a lookup of that command finds the script and
 * not the real service manager. The class and the script share a state folder with unit files, pid
 * files, a refusal setting and a call log. Install writes a unit, Start and Stop run the script
 * and wait for it, and Pid and Calls read what it left behind. DummyProcess is separate: it runs a
 * copy of the dummy server from a folder of the test's choice.
 */
#ifndef _WIN32

#include "ServiceStandIn.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves this declaration to the program.
extern char** environ;

namespace fs = std::filesystem;

namespace cb5test {

namespace {

constexpr const char* kStateVariable = "CB5_SYSTEMCTL_STATE";
// Kept as text because it goes into the unit file and onto a command line.
constexpr const char* kLifetimeSeconds = "900";

// The stand-in's folder first on PATH.
std::string PathWithPeers() {
    const std::string peers = CB5_PEERS_DIR;
    const std::optional<std::string> path = GetVariable("PATH");
    // Without a PATH no colon is added, since an empty entry would mean the current folder.
    return path ? peers + ":" + *path : peers;
}

// The running processes of this build's dummy server, also those that a stop that does not wait
// (--no-block) has left lingering: they are no longer in the stand-in's pid files.
std::vector<int> RunningDummies() {
    std::vector<int> pids;
    std::error_code ec;
    // The exe links read below are resolved paths, so the program's path must be resolved as well
    // to compare equal. A copy made by DummyProcess has a path of its own and does not match.
    const fs::path program = fs::weakly_canonical(DummyServerProgram(), ec);
    // Processes come and go while the folder is read: errors only end the walk.
    for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // Only names made of digits are processes; entries such as "self" and "meminfo" are passed
        // over.
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        // A separate error code, because a process that just ended or belongs to another user has
        // no readable link, and that must not stop the walk.
        std::error_code linkError;
        const fs::path exe = fs::read_symlink(it->path() / "exe", linkError);
        const int pid = std::stoi(name);
        if (!linkError && exe == program && ProcessAlive(pid))
            pids.push_back(pid);
    }
    return pids;
}

// A missing or empty file, text that is not a number, and a number below 1 all give 0.
int ReadPidFile(const fs::path& file) {
    std::ifstream in(file);
    int pid = 0;
    if (!(in >> pid) || pid <= 0)
        return 0;
    return pid;
}

// Starts the program with its input and output on /dev/null and its error output inherited. The
// caller owns the child and must reap it with WaitFor. The const_casts only satisfy the signature;
// posix_spawn does not change the strings.
int Spawn(const std::string& program, const std::vector<std::string>& args, char** env) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    // The program is a path, not looked up on PATH. Failure comes back as the return value, not
    // through errno.
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), env);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        throw std::runtime_error("cannot run " + program);
    return pid;
}

int WaitFor(int pid) {
    int status = 0;
    // A signal can interrupt the wait before the child has ended, so it is repeated.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child ended by a signal has no exit code and gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// "a%20b" becomes "a b". A percent sign with fewer than two characters after it is copied as it
// stands.
std::string PercentDecode(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            out.push_back(static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16)));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

} // namespace

// Drops blanks and lowers ASCII letters, so "Callbook5 Server" becomes "callbook5server.service".
std::string UnitNameOf(const std::string& serviceName) {
    std::string unit;
    for (char c : serviceName) {
        if (c == ' ')
            continue;
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        unit.push_back(c);
    }
    return unit + ".service";
}

bool ProcessAlive(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The line reads like "42 (name) S 1 ...", and the name may itself hold blanks and
    // parentheses. The last ")" is therefore the one to trust, with the state letter two places
    // on. A process that is gone gives no text, hence npos.
    const size_t paren = stat.rfind(')');
    if (paren == std::string::npos || paren + 2 >= stat.size())
        return false;
    const char state = stat[paren + 2];
    // A zombie keeps its /proc entry until it is reaped but no longer runs; it counts as ended.
    return state != 'Z' && state != 'X';
}

fs::path DummyServerProgram() {
    return fs::path(CB5_PEERS_BIN_DIR) / "callbook5server";
}

// FState has to be declared ahead of FStateVariable, whose value is taken from it.
ServiceStandIn::ServiceStandIn()
    : FState(MakeScratchFolder("cb5systemctl")), FPathVariable("PATH", PathWithPeers()),
      FStateVariable(kStateVariable, FState.string()) {
    fs::create_directories(FState / "units");
    fs::create_directories(FState / "pids");
}

ServiceStandIn::~ServiceStandIn() {
    // None may outlive the stand-in, or the next test would take it for a running server.
    for (int pid : RunningDummies())
        kill(pid, SIGKILL);
    // SIGKILL does not take effect at once, so the list is polled until it is empty, for five
    // seconds at most.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!RunningDummies().empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::error_code ec;
    fs::remove_all(FState, ec);
}

void ServiceStandIn::Install(const std::string& serviceName) {
    std::ofstream unit(FState / "units" / UnitNameOf(serviceName), std::ios::trunc);
    unit << DummyServerProgram().string() << "\n" << kLifetimeSeconds << "\n";
    if (!unit)
        throw std::runtime_error("cannot install " + UnitNameOf(serviceName));
}

// Only the unit file goes; a server already running carries on. Removing a unit that is not
// installed is no error.
void ServiceStandIn::Uninstall(const std::string& serviceName) {
    fs::remove(FState / "units" / UnitNameOf(serviceName));
}

void ServiceStandIn::Start(const std::string& serviceName) {
    // The "--" ends the options, so a unit name beginning with a dash is still taken as a name.
    RunStandIn({"start", "--", UnitNameOf(serviceName)});
}

void ServiceStandIn::Stop(const std::string& serviceName) {
    RunStandIn({"stop", "--", UnitNameOf(serviceName)});
}

// The setting lives in a file of the state folder and holds until the next call; None removes the
// file.
void ServiceStandIn::SetRefusal(Refusal refusal) {
    const fs::path file = FState / "refuse";
    if (refusal == Refusal::None) {
        fs::remove(file);
        return;
    }
    std::ofstream(file, std::ios::trunc) << (refusal == Refusal::Control ? "control" : "all") << "\n";
}

int ServiceStandIn::Pid(const std::string& serviceName) const {
    const int pid = ReadPidFile(FState / "pids" / (UnitNameOf(serviceName) + ".pid"));
    // A pid file can outlast its process, so the pid counts only while the process lives.
    return pid && ProcessAlive(pid) ? pid : 0;
}

// Each log line is one call, with arguments separated by single blanks: "start -- x.service" gives
// three. Blanks inside an argument must be percent-coded, so each piece is decoded only after the
// split.
std::vector<std::vector<std::string>> ServiceStandIn::Calls() const {
    std::vector<std::vector<std::string>> calls;
    std::ifstream log(FState / "calls.log");
    std::string line;
    while (std::getline(log, line)) {
        std::vector<std::string> args;
        size_t start = 0;
        for (;;) {
            const size_t blank = line.find(' ', start);
            // For the last argument blank is npos, and the length then reaches past the end, so
            // substr takes the rest.
            args.push_back(PercentDecode(line.substr(start, blank - start)));
            if (blank == std::string::npos)
                break;
            start = blank + 1;
        }
        calls.push_back(args);
    }
    return calls;
}

void ServiceStandIn::ClearCalls() {
    fs::remove(FState / "calls.log");
}

// Runs the script to its end and throws unless it exits with 0. The extra variable is added to the
// child's copy of the environment only, so other programs started by the test do not see it.
void ServiceStandIn::RunStandIn(const std::vector<std::string>& args) {
    std::vector<std::string> envText;
    for (char** e = environ; *e; ++e)
        envText.emplace_back(*e);
    envText.emplace_back("CB5_SYSTEMCTL_NO_RECORD=1");
    // The pointers are taken once envText is complete, as further growth could move the strings.
    std::vector<char*> env;
    for (std::string& e : envText)
        env.push_back(e.data());
    env.push_back(nullptr);

    std::vector<std::string> full{std::string(CB5_PEERS_DIR) + "/systemctl"};
    full.insert(full.end(), args.begin(), args.end());
    const int status = WaitFor(Spawn(CB5_SYSTEM_PYTHON, full, env.data()));
    if (status != 0)
        throw std::runtime_error("stand-in systemctl failed (" + std::to_string(status) + ")");
}

// Running from its own copy gives the process the path and file name the test asked for.
DummyProcess::DummyProcess(const fs::path& folder, const std::string& fileName) : FPath(folder / fileName) {
    fs::create_directories(folder);
    fs::copy_file(DummyServerProgram(), FPath, fs::copy_options::overwrite_existing);
    // Replaces the copied permissions; the owner needs the execute right for the Spawn below.
    fs::permissions(FPath, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    FPid = Spawn(FPath.string(), {kLifetimeSeconds}, environ);
}

DummyProcess::~DummyProcess() {
    kill(FPid, SIGKILL);
    // Reaps the child, which would otherwise stay a zombie for as long as the test program runs.
    WaitFor(FPid);
}

} // namespace cb5test

#endif
