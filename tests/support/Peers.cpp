// The peers are POSIX child processes; the Windows cross build has no network tests.
#ifndef _WIN32

#include "Peers.h"

#include "ScratchHome.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace cb5test {

namespace {

// A missing or unreadable file gives an empty string, not an error. EndlessBytesSent relies on
// that.
std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Reads the "PORT <n>" line the peer prints once it listens.
int ReadPortLine(int fd, std::chrono::milliseconds limit) {
    std::string line;
    const auto deadline = Clock::now() + limit;
    while (line.find('\n') == std::string::npos) {
        // The time left is worked out anew each round, so output arriving in small pieces cannot
        // stretch the limit.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return 0;
        pollfd p{fd, POLLIN, 0};
        // A timeout or an interrupted poll goes back to the deadline check, which decides whether
        // to give up.
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0)
            continue;
        char buf[256];
        const ssize_t n = read(fd, buf, sizeof buf);
        // End of file means the peer closed its stdout, usually by exiting, so a failed start is
        // noticed without waiting for the limit.
        if (n <= 0)
            return 0;
        line.append(buf, static_cast<size_t>(n));
    }
    if (line.rfind("PORT ", 0) != 0)
        return 0;
    // For "PORT 4021" the digits start at offset 5, and atoi stops at the line break.
    return std::atoi(line.c_str() + 5);
}

// A minimal reader for the flat JSON lines the HTTPS peer writes.
class JsonReader {
public:
    // Keeps a reference, not a copy: the text must outlive the reader. ParseRequest passes its own
    // argument, which does.
    explicit JsonReader(const std::string& text) : FText(text) {}

    // Skips blanks, then consumes exactly one character. A mismatch or the end of the text throws,
    // so a damaged record fails the test instead of giving half a request.
    void Expect(char c) {
        SkipBlanks();
        if (FPos >= FText.size() || FText[FPos] != c)
            throw std::runtime_error(std::string("peer record: expected '") + c + "'");
        ++FPos;
    }
    // Looks without consuming the character. At the end of the text it is false, so the loops in
    // ParseRequest go on to an Expect, which throws.
    bool Peek(char c) {
        SkipBlanks();
        return FPos < FText.size() && FText[FPos] == c;
    }
    std::string String() {
        Expect('"');
        std::string out;
        while (FPos < FText.size() && FText[FPos] != '"') {
            char c = FText[FPos++];
            if (c != '\\') {
                out += c;
                continue;
            }
            // at() throws if the text ends right after a backslash.
            c = FText.at(FPos++);
            switch (c) {
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'u':
                AppendUtf8(std::stoul(FText.substr(FPos, 4), nullptr, 16), out);
                FPos += 4;
                break;
            default:
                // Covers the quote, the backslash and the slash, which stand for themselves after
                // a backslash.
                out += c;
            }
        }
        Expect('"');
        return out;
    }

private:
    void SkipBlanks() {
        while (FPos < FText.size() && std::isspace(static_cast<unsigned char>(FText[FPos])))
            ++FPos;
    }
    // Header values arrive as Latin-1 code points; surrogate pairs do not occur in them.
    static void AppendUtf8(unsigned long cp, std::string& out) {
        // One byte below 0x80, two below 0x800, otherwise three. For 0xE9 the two-byte form is
        // 0xC0 | 3 and 0x80 | 0x29.
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }

    const std::string& FText;
    size_t FPos = 0;
};

std::string FromHex(const std::string& hex) {
    std::string out;
    // Two digits make one byte, so "4869" gives "Hi". A single digit left at the end is ignored.
    // Zero bytes are kept, which lets a body hold binary data.
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

HttpsPeer::Request ParseRequest(const std::string& line) {
    HttpsPeer::Request r;
    JsonReader json(line);
    json.Expect('{');
    while (!json.Peek('}')) {
        const std::string key = json.String();
        json.Expect(':');
        // Headers come as an array of [name, value] pairs. Their order and any repeated names are
        // kept, which Request::Header depends on.
        if (key == "headers") {
            json.Expect('[');
            while (!json.Peek(']')) {
                json.Expect('[');
                std::string name = json.String();
                json.Expect(',');
                std::string value = json.String();
                json.Expect(']');
                r.Headers.emplace_back(std::move(name), std::move(value));
                if (json.Peek(','))
                    json.Expect(',');
            }
            json.Expect(']');
        } else {
            // Any other value must be a string, or String throws. Keys not named below are read
            // and dropped.
            const std::string value = json.String();
            if (key == "method")
                r.Method = value;
            else if (key == "path")
                r.Path = value;
            else if (key == "body_hex")
                r.Body = FromHex(value);
        }
        if (json.Peek(','))
            json.Expect(',');
    }
    return r;
}

std::string Lower(std::string s) {
    // The lambda takes unsigned char because tolower is undefined for negative values, which a
    // plain char can hold for bytes above 127.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

} // namespace

PeerProcess::PeerProcess(const std::string& script, std::vector<std::string> args, const fs::path& folder)
    : FFolder(folder) {
    const std::string python = CB5_SYSTEM_PYTHON;
    const std::string scriptPath = std::string(CB5_PEERS_DIR) + "/" + script;
    const std::string errPath = (folder / "peer-stderr.txt").string();
    // The arguments must be complete before argv is built, since argv points into these strings.
    args.insert(args.begin(), {python, scriptPath});
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    int in[2], out[2];
    // With O_CLOEXEC the original pipe ends close in the peer at execv, while the dup2 copies on 0
    // and 1 stay open. Otherwise the peer would hold the writing end of its own stdin and never
    // see it close.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
        throw std::runtime_error("cannot make pipes for the peer");
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("cannot start the peer");
    if (pid == 0) {
        // Asks the kernel to send SIGTERM when the parent goes away, so a crashed test run leaves
        // no peer behind.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // The parent may have died between fork and prctl, and then no signal would come. A
        // changed parent pid shows that.
        if (getppid() != parent)
            _exit(1);
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(in[0], 0);
        dup2(out[1], 1);
        if (err >= 0)
            dup2(err, 2);
        execv(argv[0], argv.data());
        // Reached only if execv failed. _exit skips the exit handlers and buffered output
        // inherited from the test process. The parent then sees the pipe close and reports the
        // failed start.
        _exit(127);
    }
    close(in[0]);
    // The parent must give up its writing end, or ReadPortLine would never see end of file after
    // the peer exits.
    close(out[1]);
    FPid = pid;
    // Held open for the peer's lifetime; closing it in Stop gives the peer end of file on stdin.
    FStdin = in[1];
    FPort = ReadPortLine(out[0], std::chrono::seconds(30));
    close(out[0]);
    if (FPort <= 0) {
        // A constructor that throws gets no destructor call, so the child has to be ended and
        // reaped here. Its stderr is then complete for the message.
        Stop();
        throw std::runtime_error("the peer " + script + " did not start: " + ReadAll(errPath));
    }
}

PeerProcess::~PeerProcess() {
    // The peer must be gone before its folder is removed, or it could still write there. The
    // error_code form of remove_all keeps the destructor from throwing.
    Stop();
    std::error_code ec;
    fs::remove_all(FFolder, ec);
}

// May be called more than once: both members go to -1 when done, so a later call neither closes a
// reused descriptor nor signals a reused pid.
void PeerProcess::Stop() {
    if (FStdin >= 0) {
        close(FStdin);
        FStdin = -1;
    }
    if (FPid <= 0)
        return;
    kill(FPid, SIGTERM);
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    int status = 0;
    // waitpid gives 0 while the child still runs. It is asked about every 10 ms; after 5 seconds
    // SIGKILL follows, and the blocking waitpid then reaps the child.
    while (waitpid(FPid, &status, WNOHANG) == 0) {
        if (Clock::now() > deadline) {
            kill(FPid, SIGKILL);
            waitpid(FPid, &status, 0);
            break;
        }
        usleep(10000);
    }
    FPid = -1;
}

// The words go to the script as its --mode argument, so a change here needs the same change there.
// The final return only serves values outside the enum.
static const char* FtpModeName(FtpPeer::Mode mode) {
    switch (mode) {
    case FtpPeer::Mode::Normal:
        return "normal";
    case FtpPeer::Mode::SizeShort:
        return "size-short";
    case FtpPeer::Mode::SizeZero:
        return "size-zero";
    case FtpPeer::Mode::SizeNoNumber:
        return "size-nonumber";
    case FtpPeer::Mode::SizeError:
        return "size-error";
    case FtpPeer::Mode::SilentGreeting:
        return "silent-greeting";
    case FtpPeer::Mode::SilentAfterLogin:
        return "silent-after-login";
    case FtpPeer::Mode::SilentOnSize:
        return "silent-on-size";
    case FtpPeer::Mode::DropData:
        return "drop-data";
    }
    return "normal";
}

FtpPeer::FtpPeer(Mode mode, std::string user, std::string password, fs::path home, int port)
    : FMode(mode), FUser(std::move(user)), FPassword(std::move(password)) {
    FFolder = MakeScratchFolder("cb5-ftp-peer");
    // A home passed in lies outside the peer's own folder unless the caller chose otherwise, and
    // so outlasts the peer. The default one is removed with it.
    FHome = home.empty() ? FFolder / "home" : std::move(home);
    fs::create_directories(FHome);
    FLog = FFolder / "commands.log";
    // The folders and paths must be ready first, because the constructor starts the script with
    // them and returns once it listens.
    FProcess = std::make_unique<PeerProcess>(
        "ftp_server.py",
        std::vector<std::string>{"--port", std::to_string(port), "--user", FUser, "--password", FPassword,
                                 "--home", FHome.string(), "--log", FLog.string(), "--mode",
                                 FtpModeName(mode)},
        FFolder);
}

std::vector<std::string> FtpPeer::ReceivedCommands() const {
    // Reads the log afresh on each call, so later commands show up in later calls. No log yet
    // gives an empty list.
    std::vector<std::string> lines;
    std::ifstream in(FLog, std::ios::binary);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

int FtpPeer::CountCommands(const std::string& verb) const {
    const auto lines = ReceivedCommands();
    return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
        // Compares the whole first word without regard to case: "stor a.txt" counts for "STOR". A
        // line without a blank, such as "QUIT", is taken entirely.
        return Lower(l.substr(0, l.find(' '))) == Lower(verb);
    }));
}

static const char* HttpsModeName(HttpsPeer::Mode mode) {
    switch (mode) {
    case HttpsPeer::Mode::OneLine:
        return "one-line";
    case HttpsPeer::Mode::MultiLine:
        return "multi-line";
    case HttpsPeer::Mode::Empty:
        return "empty";
    case HttpsPeer::Mode::Status500:
        return "status500";
    case HttpsPeer::Mode::Slow:
        return "slow";
    case HttpsPeer::Mode::Endless:
        return "endless";
    }
    return "one-line";
}

HttpsPeer::HttpsPeer(Mode mode, int slowMs, int port) : FMode(mode) {
    FFolder = MakeScratchFolder("cb5-https-peer");
    // The port defaults to 0, and the real one comes back through the PORT line. The delay is
    // passed in every mode.
    FProcess = std::make_unique<PeerProcess>(
        "https_server.py",
        std::vector<std::string>{"--port", std::to_string(port), "--dir", FFolder.string(), "--mode",
                                 HttpsModeName(mode), "--delay-ms", std::to_string(slowMs)},
        FFolder);
}

std::string HttpsPeer::ReplyBody() const {
    return ReadAll(FFolder / "reply.bin");
}

std::vector<HttpsPeer::Request> HttpsPeer::Requests() const {
    std::vector<Request> requests;
    std::ifstream in(FFolder / "requests.jsonl", std::ios::binary);
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            requests.push_back(ParseRequest(line));
    return requests;
}

int64_t HttpsPeer::EndlessBytesSent() const {
    const std::string text = ReadAll(FFolder / "sent.txt");
    // A missing or empty sent.txt gives -1, which cannot be mistaken for a count of 0 bytes.
    return text.empty() ? -1 : std::stoll(text);
}

std::string HttpsPeer::Request::Header(const std::string& name) const {
    for (const auto& [n, v] : Headers)
        if (Lower(n) == Lower(name))
            return v;
    return {};
}

static const char* SmtpModeName(SmtpPeer::Mode mode) {
    switch (mode) {
    case SmtpPeer::Mode::StartTls:
        return "starttls";
    case SmtpPeer::Mode::Tls:
        return "tls";
    case SmtpPeer::Mode::Plain:
        return "plain";
    case SmtpPeer::Mode::Refuse:
        return "refuse";
    }
    return "starttls";
}

SmtpPeer::SmtpPeer(Mode mode, std::string user, std::string password) {
    FFolder = MakeScratchFolder("cb5-smtp-peer");
    FProcess = std::make_unique<PeerProcess>("smtp_server.py",
                                             std::vector<std::string>{"--dir", FFolder.string(), "--mode",
                                                                      SmtpModeName(mode), "--user", user,
                                                                      "--password", password},
                                             FFolder);
}

std::vector<SmtpPeer::Message> SmtpPeer::Messages() const {
    std::vector<Message> messages;
    // Messages are numbered from 1 as 1.env, 1.eml and 1.txt. The first number without an .env
    // file ends the list, so a gap would hide the messages after it.
    for (int n = 1;; ++n) {
        const fs::path stem = FFolder / std::to_string(n);
        std::ifstream env(stem.string() + ".env", std::ios::binary);
        if (!env)
            break;
        Message m;
        for (std::string line; std::getline(env, line);) {
            const std::string key = line.substr(0, line.find(' '));
            // "to a@b" splits into "to" and "a@b". A line with the key alone gets an empty value,
            // since substr past the end would throw.
            const std::string value = line.size() > key.size() ? line.substr(key.size() + 1) : "";
            if (key == "from")
                m.MailFrom = value;
            else if (key == "to")
                m.RcptTo.push_back(value);
            else if (key == "tls")
                m.Tls = value == "yes";
            else if (key == "auth" && value != "-")
                m.AuthUser = value;
        }
        m.Raw = ReadAll(stem.string() + ".eml");
        m.Body = ReadAll(stem.string() + ".txt");
        messages.push_back(std::move(m));
    }
    return messages;
}

std::string SmtpPeer::Message::Header(const std::string& name) const {
    // The headers end at the first empty line. Without one, the whole text is searched as headers.
    const std::string head = Raw.substr(0, Raw.find("\r\n\r\n"));
    size_t pos = 0;
    while (pos < head.size()) {
        size_t end = head.find("\r\n", pos);
        if (end == std::string::npos)
            end = head.size();
        std::string line = head.substr(pos, end - pos);
        pos = end + 2;
        // Continuation lines start with a blank.
        while (pos < head.size() && (head[pos] == ' ' || head[pos] == '\t')) {
            end = head.find("\r\n", pos);
            if (end == std::string::npos)
                end = head.size();
            line += head.substr(pos, end - pos);
            pos = end + 2;
        }
        const size_t colon = line.find(':');
        if (colon != std::string::npos && Lower(line.substr(0, colon)) == Lower(name)) {
            size_t start = colon + 1;
            // Only the blanks right after the colon are skipped; the rest of the value stays as
            // received.
            while (start < line.size() && line[start] == ' ')
                ++start;
            return line.substr(start);
        }
    }
    return {};
}

} // namespace cb5test

#endif
