// Service control through systemctl, the process test over /proc. Outcomes become the Windows
// codes that mean the same, so callers do not depend on the platform; the messages say what
// happened here, in systemd's terms, with systemctl's own words behind them.

#include "platform/ServicePlatform.h"

#include "SysUtils.h"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <poll.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

// POSIX leaves the declaration of environ to the program; RunSystemctl hands it to posix_spawn so
// that systemctl gets this process's environment.
extern char** environ;

namespace cb5::platform {

namespace {

// Each error raised in this file carries one of these codes.
constexpr uint32_t kAccessDenied = 5;           // ERROR_ACCESS_DENIED
constexpr uint32_t kInvalidName = 123;          // ERROR_INVALID_NAME
constexpr uint32_t kAlreadyRunning = 1056;      // ERROR_SERVICE_ALREADY_RUNNING
constexpr uint32_t kServiceDisabled = 1058;     // ERROR_SERVICE_DISABLED
constexpr uint32_t kDoesNotExist = 1060;        // ERROR_SERVICE_DOES_NOT_EXIST
constexpr uint32_t kCannotAcceptControl = 1061; // ERROR_SERVICE_CANNOT_ACCEPT_CTRL
constexpr uint32_t kNotActive = 1062;           // ERROR_SERVICE_NOT_ACTIVE
constexpr uint32_t kManagerUnavailable = 1065;  // ERROR_DATABASE_DOES_NOT_EXIST

// Values for the TServiceStatus that StopNamedService fills in by hand, since systemctl returns no
// such record.
constexpr uint32_t kServiceWin32OwnProcess = 0x10;
constexpr uint32_t kServiceStopped = 1;
constexpr uint32_t kServiceStopPending = 3;
constexpr uint32_t kServiceAcceptStop = 1;

// systemctl's exit codes (LSB).
constexpr int kExitNoPermission = 4;
constexpr int kExitNotInstalled = 5;

// What each code means on this system. The Windows texts would mislead here: 1065 reads "The
// database specified does not exist", which a user of a database tool takes for a lost database.
const char* ServiceErrorText(uint32_t code) {
    switch (code) {
    case kAccessDenied:
        return "The service manager (systemd) refused the request: administrator rights are needed";
    case kInvalidName:
        return "The service name does not make a valid systemd unit name";
    case kAlreadyRunning:
        return "The service is already running";
    case kServiceDisabled:
        return "The service's systemd unit is masked, so it cannot be started";
    case kDoesNotExist:
        return "No systemd unit is installed for this service";
    case kCannotAcceptControl:
        return "The service manager (systemd) did not carry out the request";
    case kNotActive:
        return "The service is not running";
    case kManagerUnavailable:
        return "The service manager (systemd) could not be reached";
    default:
        return "The service manager (systemd) reported an error";
    }
}

// The message keeps the system error's form ("System Error.  Code: N." CR LF text); a third line
// carries what systemctl said, or why it could not be asked.
[[noreturn]] void RaiseServiceError(uint32_t code, const std::string& detail = {}) {
    std::string message = "System Error.  Code: " + std::to_string(code) + ".\r\n" + ServiceErrorText(code);
    if (!detail.empty())
        message += "\r\n" + detail;
    throw EOSError(code, message);
}

// systemctl's message as one line: its lines joined, trailing blanks cut, kept short.
std::string SystemctlSaid(const std::string& errors) {
    std::string line;
    for (char c : errors) {
        if (c == '\n' || c == '\r' || c == '\t')
            c = ' ';
        if (c == ' ' && (line.empty() || line.back() == ' '))
            continue;
        line.push_back(c);
    }
    while (!line.empty() && line.back() == ' ')
        line.pop_back();
    constexpr size_t kLongest = 400;
    if (line.size() > kLongest)
        line = line.substr(0, kLongest) + "...";
    return line.empty() ? line : "systemctl: " + line;
}

// "Opening the manager": a systemctl we can run, looked up on PATH as execvp would.
std::string FindSystemctl() {
    const char* env = std::getenv("PATH");
    const std::string path = env ? env : "/bin:/usr/bin";
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find(':', start);
        if (end == std::string::npos)
            end = path.size();
        // An empty entry is the current folder, as for execvp.
        const std::string candidate =
            (end > start ? path.substr(start, end - start) : std::string(".")) + "/systemctl";
        struct stat st {};
        if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    RaiseServiceError(kManagerUnavailable, "No systemctl was found on the PATH");
}

// The unit of a service: ASCII lower case, blanks removed, ".service" added. Anything that
// systemctl could take for an option or a pattern is refused as an invalid name.
bool UnitNameFor(const std::string& serviceName, std::string& unit) {
    // "Callbook 5 Server" becomes "callbook5server.service". A refused character leaves the
    // caller's unit untouched, while the checks at the end run after it was set, so unit counts
    // only when the result is true.
    std::string prefix;
    for (char c : serviceName) {
        if (c == ' ')
            continue;
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ':' || c == '_' ||
                             c == '.' || c == '-' || c == '@' || c == '\\';
        if (!allowed)
            return false;
        prefix.push_back(c);
    }
    unit = prefix + ".service";
    // The first character is tested after the blanks are gone, so " -x" is refused as well, and a
    // name of blanks alone is refused as empty. With the 8 characters of ".service", 255 leaves at
    // most 247 for the name.
    return !prefix.empty() && prefix.front() != '-' && unit.size() <= 255;
}

struct RunResult {
    int ExitCode = -1;
    std::string Output; // stdout
    std::string Errors; // stderr
};

// Runs systemctl with an argument vector (no shell), stdin from /dev/null so that it never asks.
RunResult RunSystemctl(const std::string& program, const std::vector<std::string>& args) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>("systemctl"));
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        RaiseServiceError(kManagerUnavailable,
                          std::string("systemctl could not be run: ") + std::strerror(errno));
    if (pipe2(err, O_CLOEXEC) != 0) {
        const int error = errno;
        close(out[0]);
        close(out[1]);
        RaiseServiceError(kManagerUnavailable,
                          std::string("systemctl could not be run: ") + std::strerror(error));
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    close(err[1]);
    if (rc != 0) {
        close(out[0]);
        close(err[0]);
        RaiseServiceError(kManagerUnavailable,
                          "systemctl could not be run: " + std::string(std::strerror(rc)));
    }

    // Both streams at once, so that neither fills its pipe while the other is read.
    RunResult result;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.Output, &result.Errors};
    int open = 2;
    char buffer[4096];
    while (open > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    for (const pollfd& f : fds)
        if (f.fd >= 0)
            close(f.fd);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status))
        result.ExitCode = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.ExitCode = 128 + WTERMSIG(status);
    return result;
}

bool Says(const RunResult& r, const char* text) {
    return r.Errors.find(text) != std::string::npos || r.Output.find(text) != std::string::npos;
}

[[noreturn]] void RaiseFrom(uint32_t code, const RunResult& r) {
    RaiseServiceError(code, SystemctlSaid(r.Errors));
}

// Both callers let BusUnreachable win over this test: "Failed to connect to bus: Access denied"
// satisfies both and is reported as 1065, not 5.
bool Refused(const RunResult& r) {
    return r.ExitCode == kExitNoPermission || Says(r, "Access denied") ||
           Says(r, "Interactive authentication required");
}

bool BusUnreachable(const RunResult& r) {
    return Says(r, "Failed to connect to bus") || Says(r, "has not been booted with systemd");
}

struct UnitState {
    bool Installed = false;
    bool Active = false;
};

UnitState QueryUnit(const std::string& program, const std::string& unit) {
    const RunResult r =
        RunSystemctl(program, {"--no-ask-password", "show", "--property=LoadState,ActiveState", "--", unit});
    if (r.ExitCode != 0)
        RaiseFrom(Refused(r) && !BusUnreachable(r) ? kAccessDenied : kManagerUnavailable, r);
    std::map<std::string, std::string> props;
    size_t start = 0;
    while (start < r.Output.size()) {
        size_t end = r.Output.find('\n', start);
        if (end == std::string::npos)
            end = r.Output.size();
        const std::string line = r.Output.substr(start, end - start);
        const size_t eq = line.find('=');
        if (eq != std::string::npos)
            props[line.substr(0, eq)] = line.substr(eq + 1);
        start = end + 1;
    }
    const auto load = props.find("LoadState");
    const auto active = props.find("ActiveState");
    if (load == props.end() || active == props.end() || load->second.empty())
        RaiseFrom(kManagerUnavailable, r);
    UnitState state;
    state.Installed = load->second != "not-found";
    state.Active = active->second != "inactive" && active->second != "failed";
    return state;
}

// start or stop, queued without waiting for the unit to get there.
void RequestJob(const std::string& program, const char* verb, const std::string& unit) {
    const RunResult r = RunSystemctl(program, {"--no-ask-password", "--no-block", verb, "--", unit});
    if (r.ExitCode == 0)
        return;
    if (BusUnreachable(r))
        RaiseFrom(kManagerUnavailable, r);
    if (Refused(r))
        RaiseFrom(kAccessDenied, r);
    if (r.ExitCode == kExitNotInstalled || Says(r, "not found") || Says(r, "not loaded"))
        RaiseFrom(kDoesNotExist, r);
    if (Says(r, "is masked"))
        RaiseFrom(kServiceDisabled, r);
    RaiseFrom(kCannotAcceptControl, r);
}

// The image name of a process: its executable's path, or argv[0] when that cannot be read.
std::string ProcessImage(const std::string& procDir) {
    char target[4096];
    // readlink adds no terminating zero, so n is the only measure of the length. It fails for
    // kernel threads and, without the rights, for other users' processes, which then go on to
    // cmdline.
    const ssize_t n = readlink((procDir + "/exe").c_str(), target, sizeof target - 1);
    if (n > 0) {
        std::string image(target, static_cast<size_t>(n));
        static const std::string deleted = " (deleted)";
        // Linux adds this suffix once the file of a running program is removed or replaced.
        // "/opt/server (deleted)" becomes "/opt/server", so the process still matches.
        if (image.size() > deleted.size() &&
            image.compare(image.size() - deleted.size(), deleted.size(), deleted) == 0)
            image.resize(image.size() - deleted.size());
        return image;
    }
    const int fd = open((procDir + "/cmdline").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    std::string argv0;
    char buffer[4096];
    ssize_t got = 0;
    while ((got = read(fd, buffer, sizeof buffer)) > 0) {
        const std::string chunk(buffer, static_cast<size_t>(got));
        // The arguments in cmdline are separated by zero bytes. Without one in the chunk, nul is
        // npos, the whole chunk is taken and reading goes on, so an argv[0] longer than the buffer
        // stays complete.
        const size_t nul = chunk.find('\0');
        argv0 += chunk.substr(0, nul);
        if (nul != std::string::npos)
            break;
    }
    close(fd);
    return argv0;
}

// Picks the process folders out of /proc: "1234" passes, "self" does not. Empty text needs its own
// test, as the loop would let it through.
bool AllDigits(const char* text) {
    if (!*text)
        return false;
    for (; *text; ++text)
        if (*text < '0' || *text > '9')
            return false;
    return true;
}

// "Opening the service": the manager, then the installed unit of the service.
struct InstalledUnit {
    std::string Program;
    std::string Unit;
    bool Active = false;
};

InstalledUnit OpenInstalledUnit(const std::string& serviceName) {
    InstalledUnit opened;
    opened.Program = FindSystemctl();
    if (!UnitNameFor(serviceName, opened.Unit))
        RaiseServiceError(kInvalidName);
    const UnitState state = QueryUnit(opened.Program, opened.Unit);
    if (!state.Installed)
        RaiseServiceError(kDoesNotExist);
    opened.Active = state.Active;
    return opened;
}

} // namespace

void StartNamedService(const std::string& serviceName) {
    const InstalledUnit opened = OpenInstalledUnit(serviceName);
    // systemctl start succeeds on an active unit; the service manager calls that an error.
    if (opened.Active)
        RaiseServiceError(kAlreadyRunning);
    RequestJob(opened.Program, "start", opened.Unit);
}

void StopNamedService(const std::string& serviceName, TServiceStatus& status) {
    const InstalledUnit opened = OpenInstalledUnit(serviceName);
    if (!opened.Active) {
        status = {kServiceWin32OwnProcess, kServiceStopped, 0, 0, 0, 0, 0};
        RaiseServiceError(kNotActive);
    }
    RequestJob(opened.Program, "stop", opened.Unit);
    status = {kServiceWin32OwnProcess, kServiceStopPending, kServiceAcceptStop, 0, 0, 0, 0};
}

bool NamedServiceExists(const std::string& serviceName) {
    const std::string program = FindSystemctl();
    std::string unit;
    // A name that cannot be a unit is simply a service that does not exist, whereas a missing
    // systemctl or an unreachable manager still raises.
    if (!UnitNameFor(serviceName, unit))
        return false;
    return QueryUnit(program, unit).Installed;
}

bool AnyProcessNamed(const std::string& exeName) {
    std::string wanted = exeName;
    // "Server.exe" is looked for as "Server". The size test keeps the subtraction from wrapping
    // around on shorter names.
    if (wanted.size() >= 4 && UpperCaseAscii(wanted.substr(wanted.size() - 4)) == ".EXE")
        wanted.resize(wanted.size() - 4);
    DIR* proc = opendir("/proc");
    if (!proc)
        return false;
    bool found = false;
    // Like the Windows snapshot walk, a match does not end the walk: every entry is read.
    while (const dirent* entry = readdir(proc)) {
        if (!AllDigits(entry->d_name))
            continue;
        const std::string image = ProcessImage(std::string("/proc/") + entry->d_name);
        // The image is empty for kernel threads and for a process that ended after readdir listed
        // it; both are skipped.
        if (!image.empty() && ImageNameMatches(image, ExtractFileName(image), wanted))
            found = true;
    }
    closedir(proc);
    return found;
}

} // namespace cb5::platform
