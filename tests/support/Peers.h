#pragma once
// Real network peers for tests: a pyftpdlib FTP server, an HTTPS form service and an aiosmtpd
// mail server, each a child
// process on a free loopback port. The constructor returns once the peer listens; the destructor
// stops it (and the peer also stops by itself when this process goes away).

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace cb5test {

// A peer process with its own scratch folder, which goes with it.
class PeerProcess {
public:
    PeerProcess(const std::string& script, std::vector<std::string> args,
                const std::filesystem::path& folder);
    ~PeerProcess();
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    int Port() const { return FPort; }
    void Stop();

private:
    std::filesystem::path FFolder;
    int FPid = -1;
    int FStdin = -1;
    int FPort = 0;
};

class FtpPeer {
public:
    enum class Mode {
        Normal,
        SizeShort,        // SIZE one byte less than the file
        SizeZero,         // "213 0"
        SizeNoNumber,     // "213 unknown"
        SizeError,        // "550 Could not get the file size."
        SilentGreeting,   // never sends its 220
        SilentAfterLogin, // no reply to anything after log-in
        SilentOnSize,     // no reply to SIZE
        DropData,         // closes the data connection halfway through a transfer
    };

    // An empty home folder is made inside the peer's scratch folder.
    explicit FtpPeer(Mode mode = Mode::Normal, std::string user = "support",
                     std::string password = "Pa55-word", std::filesystem::path home = {}, int port = 0);
    FtpPeer(const FtpPeer&) = delete;
    FtpPeer& operator=(const FtpPeer&) = delete;

    Mode PeerMode() const { return FMode; }
    std::string Host() const { return "127.0.0.1"; }
    int Port() const { return FProcess->Port(); }
    const std::string& UserName() const { return FUser; }
    const std::string& Password() const { return FPassword; }
    const std::filesystem::path& HomeFolder() const { return FHome; }
    // Each command line the server received so far, in order; PASS shows as "PASS ****".
    std::vector<std::string> ReceivedCommands() const;
    // How many received commands start with this verb ("USER", "STOR", ...).
    int CountCommands(const std::string& verb) const;

private:
    Mode FMode;
    std::string FUser, FPassword;
    std::filesystem::path FFolder, FHome, FLog;
    std::unique_ptr<PeerProcess> FProcess;
};

class HttpsPeer {
public:
    enum class Mode {
        OneLine,   // 200, "Notification sent."
        MultiLine, // 200, three lines with CR LF and LF endings
        Empty,     // 200, empty body
        Status500, // 500 with a body
        Slow,      // 200 after SlowMs milliseconds
        Endless,   // 200 with a chunked body that never ends
    };

    struct Request {
        std::string Method, Path;
        std::vector<std::pair<std::string, std::string>> Headers;
        std::string Body; // raw bytes
        // The first header of this name (any letter case); empty when absent.
        std::string Header(const std::string& name) const;
    };

    explicit HttpsPeer(Mode mode = Mode::OneLine, int slowMs = 3000, int port = 0);
    HttpsPeer(const HttpsPeer&) = delete;
    HttpsPeer& operator=(const HttpsPeer&) = delete;

    Mode PeerMode() const { return FMode; }
    int Port() const { return FProcess->Port(); }
    std::string HostPort() const { return "127.0.0.1:" + std::to_string(Port()); }
    std::string BaseUrl() const { return "https://" + HostPort(); }
    // The CA that signed the peer's certificate, and one that did not.
    std::filesystem::path CaFile() const { return FFolder / "ca.pem"; }
    std::filesystem::path OtherCaFile() const { return FFolder / "other-ca.pem"; }
    // The reply body this mode sends, byte for byte.
    std::string ReplyBody() const;
    std::vector<Request> Requests() const;
    // Endless mode: the body bytes the peer got into its socket before the client went away;
    // -1 while it is still sending.
    int64_t EndlessBytesSent() const;

private:
    Mode FMode;
    std::filesystem::path FFolder;
    std::unique_ptr<PeerProcess> FProcess;
};

class SmtpPeer {
public:
    enum class Mode {
        StartTls, // offers and requires STARTTLS
        Tls,      // TLS from the first byte
        Plain,    // offers no TLS
        Refuse,   // STARTTLS, then refuses every recipient
    };

    struct Message {
        std::string MailFrom;
        std::vector<std::string> RcptTo;
        bool Tls = false;
        std::string AuthUser; // empty: no AUTH
        std::string Raw;      // the bytes received after DATA
        std::string Body;     // decoded
        // The first header of this name (any letter case), unfolded; empty when absent.
        std::string Header(const std::string& name) const;
    };

    // With a user name, AUTH with these values is required.
    explicit SmtpPeer(Mode mode = Mode::StartTls, std::string user = {}, std::string password = {});
    SmtpPeer(const SmtpPeer&) = delete;
    SmtpPeer& operator=(const SmtpPeer&) = delete;

    int Port() const { return FProcess->Port(); }
    std::filesystem::path CaFile() const { return FFolder / "ca.pem"; }
    const std::filesystem::path& Folder() const { return FFolder; }
    std::vector<Message> Messages() const;

private:
    std::filesystem::path FFolder;
    std::unique_ptr<PeerProcess> FProcess;
};

} // namespace cb5test
