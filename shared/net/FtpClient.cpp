#include "FtpClient.h"

#include "CurlSession.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <vector>

namespace cb5 {

using net::Clock;
using net::CurlSession;

namespace {

// Each UTF-8 character outside ASCII becomes one "?", as the us-ascii character set sends it.
std::string ToUsAscii(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        // The lead byte gives the sequence length: 0xC3 announces 2 bytes, 0xE2 announces 3. A
        // stray continuation byte counts as a sequence of 1.
        const size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        size_t n = 1;
        // Stops at the first byte that is no continuation, so a broken sequence does not swallow
        // its neighbour: C3 41 becomes "?A".
        while (n < length && i + n < text.size() && (static_cast<unsigned char>(text[i + n]) & 0xC0) == 0x80)
            ++n;
        out += '?';
        i += n;
    }
    return out;
}

// A CR, LF or NUL would end the command early and let the rest pass as a command of its own.
void RefuseLineBreaks(const std::string& text, const char* what) {
    if (HoldsLineBreakOrNul(text))
        throw EFtpError(std::string("The ") + what + " holds a line break or NUL character and is not sent.");
}

// The prefix must be in upper case, since only the text is folded.
bool StartsWithNoCase(const std::string& text, const std::string& prefix) {
    if (text.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(text[i])) != prefix[i])
            return false;
    return true;
}

// Errors after which libcurl keeps the control connection in use.
bool KeepsConnection(CURLcode code) {
    switch (code) {
    case CURLE_OK:
    case CURLE_BAD_DOWNLOAD_RESUME:
    case CURLE_FTP_WEIRD_PASV_REPLY:
    case CURLE_FTP_PORT_FAILED:
    case CURLE_FTP_ACCEPT_FAILED:
    case CURLE_FTP_COULDNT_SET_TYPE:
    case CURLE_FTP_COULDNT_RETR_FILE:
    case CURLE_PARTIAL_FILE:
    case CURLE_UPLOAD_FAILED:
    case CURLE_REMOTE_ACCESS_DENIED:
    case CURLE_FILESIZE_EXCEEDED:
    case CURLE_REMOTE_FILE_NOT_FOUND:
    case CURLE_WRITE_ERROR:
    case CURLE_QUOTE_ERROR:
        return true;
    // After other errors the connection counts as lost, and operations are refused until the next
    // Open.
    default:
        return false;
    }
}

// One server reply of one or more lines. Code comes from the first line, and Complete is set when
// the closing line has arrived.
struct Reply {
    int Code = 0;
    std::vector<std::string> Lines;
    bool Complete = false;
    std::string Text() const {
        std::string text;
        for (const auto& line : Lines)
            text += (text.empty() ? "" : "\n") + line;
        return text;
    }
};

// Info moves no file: Open uses it to log in, QuerySize to carry its commands.
enum class Job { None, Info, Upload, Download };

// libcurl's default of 16 KiB costs a get one recv and one poll for every 16 KiB. A step of
// libcurl reads on while the socket holds data, many buffers at a time, and reports progress once a
// step: so the pump runs from the data callbacks too (libcurl hands data over in pieces of at most
// 16 KiB), not from the progress report alone, or the window would wait for the whole step.
constexpr long kReceiveBuffer = 512 * 1024;

} // namespace

struct TFtpClient::Impl {
    explicit Impl(TFtpClient& owner) : Owner(owner) {}

    TFtpClient& Owner;
    std::unique_ptr<CurlSession> Session;
    // libcurl writes here for as long as the handle uses it, so it belongs to the object and not
    // to a single call.
    char ErrorBuffer[CURL_ERROR_SIZE] = {};
    std::string BaseUrl;
    bool Opened = false;    // between a successful Open and Close
    bool Connected = false; // the control connection is still usable
    bool Busy = false;
    bool AbortRequested = false;
    bool CloseRequested = false;
    bool WasAborted = false;
    int32_t TimeOutMs = 0;
    // Moved on by commands, reply lines and data; the time-out measures idle time from here, not
    // the length of the job.
    Clock::time_point LastActivity;

    // The reply to the latest command, and to the one command a query watches for.
    Reply Current;
    std::string WatchedCommand;
    bool CurrentIsWatched = false;
    Reply Watched;

    curl_slist* Quote = nullptr; // the commands of the running SIZE query
    Job Kind = Job::None;
    std::istream* Source = nullptr;
    // Bytes the upload may still read; negative means up to the end of the stream.
    int64_t SourceLeft = -1;
    bool SourceFailed = false;
    std::ofstream* Sink = nullptr;
    int64_t UploadTotal = -1;
    int64_t Moved = 0;
    int64_t LastDone = 0, LastTotal = -1;
    bool Reported = false;

    void Touch() { LastActivity = Clock::now(); }

    void CommandSent(std::string line) {
        Touch();
        if (StartsWithNoCase(line, "PASS"))
            line = "PASS ****";
        Current = Reply{};
        CurrentIsWatched = !WatchedCommand.empty() && line == WatchedCommand;
        if (CurrentIsWatched)
            Watched = Reply{};
        if (Owner.OnSendCommand)
            Owner.OnSendCommand(line);
    }

    void ReplyLine(const std::string& line) {
        Touch();
        // A line belongs to the latest command, and also to the watched reply while the watched
        // command is the latest.
        for (Reply* r : {&Current, CurrentIsWatched ? &Watched : nullptr}) {
            if (!r)
                continue;
            // One command can draw two replies, as a transfer does with 150 and then 226. The
            // later one replaces the earlier, so the final verdict remains.
            if (r->Complete)
                *r = Reply{};
            r->Lines.push_back(line);
            const bool coded = line.size() >= 3 && std::isdigit(static_cast<unsigned char>(line[0])) &&
                               std::isdigit(static_cast<unsigned char>(line[1])) &&
                               std::isdigit(static_cast<unsigned char>(line[2]));
            const int code = coded ? std::stoi(line.substr(0, 3)) : 0;
            if (r->Lines.size() == 1)
                r->Code = code;
            // A reply closes with its own code followed by a blank, or with the code alone.
            // "211-Features" opens a reply and leaves it incomplete, lines without a code are
            // collected, and "211 End" completes it.
            if (coded && code == r->Code && (line.size() == 3 || line[3] == ' '))
                r->Complete = true;
        }
    }

    static void SplitLines(const char* data, size_t size,
                           const std::function<void(const std::string&)>& each) {
        std::string text(data, size);
        size_t start = 0;
        while (start < text.size()) {
            size_t end = text.find('\n', start);
            if (end == std::string::npos)
                end = text.size();
            std::string line = text.substr(start, end - start);
            // Lines end in CR LF on the wire; without this cut the sent command would not equal
            // WatchedCommand.
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            each(line);
            start = end + 1;
        }
    }

    // libcurl ignores this callback's result: a kept exception ends the transfer at the next step.
    static int OnDebug(CURL*, curl_infotype type, char* data, size_t size, void* user) {
        auto* d = static_cast<Impl*>(user);
        return d->Session->Callback(0, [&] {
            switch (type) {
            case CURLINFO_HEADER_OUT:
                SplitLines(data, size, [d](const std::string& l) { d->CommandSent(l); });
                break;
            case CURLINFO_HEADER_IN:
                SplitLines(data, size, [d](const std::string& l) { d->ReplyLine(l); });
                break;
            case CURLINFO_DATA_IN:
            case CURLINFO_DATA_OUT:
                d->Touch();
                break;
            default:
                break;
            }
            return 0;
        });
    }

    void Report(int64_t done, int64_t total) {
        if (done == LastDone && total == LastTotal)
            return;
        if (done == 0 && !Reported && total != 0)
            return; // nothing moved yet
        LastDone = done;
        LastTotal = total;
        Reported = true;
        if (Owner.OnProgress)
            Owner.OnProgress(done, total);
    }

    static int OnXferInfo(void* user, curl_off_t dlTotal, curl_off_t dlNow, curl_off_t ulTotal,
                          curl_off_t ulNow) {
        auto* d = static_cast<Impl*>(user);
        return d->Session->Callback(1, [&] {
            if (d->Kind == Job::Upload) {
                if (ulNow > 0 && ulNow != d->LastDone)
                    d->Touch();
                if (ulNow > 0)
                    d->Report(ulNow, d->UploadTotal >= 0 ? d->UploadTotal : ulTotal);
            } else if (d->Kind == Job::Download) {
                if (dlNow > 0 && dlNow != d->LastDone)
                    d->Touch();
                if (dlNow > 0)
                    d->Report(dlNow, dlTotal);
            }
            d->Session->PumpIfDue();
            return d->AbortRequested || d->Session->HasPending() || d->Expired() ? 1 : 0;
        });
    }

    static size_t OnRead(char* buffer, size_t size, size_t count, void* user) {
        auto* d = static_cast<Impl*>(user);
        return d->Session->Callback<size_t>(CURL_READFUNC_ABORT, [&]() -> size_t {
            if (d->AbortRequested)
                return CURL_READFUNC_ABORT;
            size_t want = size * count;
            if (d->SourceLeft >= 0)
                want = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(want), d->SourceLeft));
            if (want == 0)
                return 0;
            d->Source->read(buffer, static_cast<std::streamsize>(want));
            const auto got = static_cast<size_t>(d->Source->gcount());
            if (got == 0 && d->Source->bad()) {
                d->SourceFailed = true;
                return CURL_READFUNC_ABORT;
            }
            if (d->SourceLeft >= 0)
                d->SourceLeft -= static_cast<int64_t>(got);
            d->Moved += static_cast<int64_t>(got);
            d->Session->PumpIfDue();
            return got;
        });
    }

    static size_t OnWrite(char* data, size_t size, size_t count, void* user) {
        auto* d = static_cast<Impl*>(user);
        return d->Session->Callback<size_t>(0, [&]() -> size_t {
            const size_t n = size * count;
            if (d->Sink) {
                d->Sink->write(data, static_cast<std::streamsize>(n));
                if (!*d->Sink)
                    return 0;
            }
            d->Moved += static_cast<int64_t>(n);
            d->Session->PumpIfDue();
            return n;
        });
    }

    bool Expired() const {
        // A time-out of 0 sets no limit.
        return TimeOutMs > 0 && Clock::now() - LastActivity > std::chrono::milliseconds(TimeOutMs);
    }

    void SetCommon() {
        CURL* e = Session->Easy();
        curl_easy_setopt(e, CURLOPT_ERRORBUFFER, ErrorBuffer);
        curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(e, CURLOPT_VERBOSE, 1L);
        curl_easy_setopt(e, CURLOPT_DEBUGFUNCTION, &Impl::OnDebug);
        curl_easy_setopt(e, CURLOPT_DEBUGDATA, this);
        curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &Impl::OnXferInfo);
        curl_easy_setopt(e, CURLOPT_XFERINFODATA, this);
        curl_easy_setopt(e, CURLOPT_READFUNCTION, &Impl::OnRead);
        curl_easy_setopt(e, CURLOPT_READDATA, this);
        curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Impl::OnWrite);
        curl_easy_setopt(e, CURLOPT_WRITEDATA, this);
        curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "ftp");
        curl_easy_setopt(e, CURLOPT_BUFFERSIZE, kReceiveBuffer);
        // The command carries the whole name: no CWD walk through its folders.
        curl_easy_setopt(e, CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_NOCWD));
        const std::string user = ToUsAscii(Owner.UserName), password = ToUsAscii(Owner.Password);
        curl_easy_setopt(e, CURLOPT_USERNAME, user.c_str());
        curl_easy_setopt(e, CURLOPT_PASSWORD, password.c_str());
    }

    // Points the handle at a new job and clears what the previous one left. Source, Sink,
    // WatchedCommand and Quote must be set after this call, because it resets them.
    void SetJob(Job kind, const std::string& path) {
        CURL* e = Session->Easy();
        Kind = kind;
        const std::string url = BaseUrl + path;
        curl_easy_setopt(e, CURLOPT_URL, url.c_str());
        curl_easy_setopt(e, CURLOPT_NOBODY, kind == Job::Info ? 1L : 0L);
        curl_easy_setopt(e, CURLOPT_UPLOAD, kind == Job::Upload ? 1L : 0L);
        // libcurl does not copy the list, so it is detached from the handle before it is freed.
        curl_easy_setopt(e, CURLOPT_QUOTE, nullptr);
        curl_slist_free_all(Quote);
        Quote = nullptr;
        curl_easy_setopt(e, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(-1));
        // "-" selects active mode with the machine's own address; null selects passive mode.
        curl_easy_setopt(e, CURLOPT_FTPPORT, Owner.PassiveMode ? nullptr : "-");
        curl_easy_setopt(e, CURLOPT_TRANSFERTEXT, Owner.TransferType == TTransferType::ttAscii ? 1L : 0L);
        // Our own watch gives the exact milliseconds; libcurl's limits only bound its blocking
        // QUIT at close and stand in should the watch ever not run.
        const long ms = std::max<long>(0, Owner.TimeOut);
        // Both limits lie beyond our own: a TimeOut of 5000 gives 6000 ms to connect and 7 s for a
        // reply. 0 leaves libcurl's defaults.
        curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, ms ? ms + 1000L : 0L);
        curl_easy_setopt(e, CURLOPT_SERVER_RESPONSE_TIMEOUT, ms ? ms / 1000 + 2 : 0L);
        Source = nullptr;
        Sink = nullptr;
        SourceFailed = false;
        Moved = 0;
        LastDone = 0;
        LastTotal = -1;
        Reported = false;
        WatchedCommand.clear();
        CurrentIsWatched = false;
        Watched = Reply{};
        Current = Reply{};
        ErrorBuffer[0] = 0;
    }

    std::string EscapedPath(const std::string& asciiName) const {
        // Slashes are escaped too, so the name stays one path part: "a/b c.txt" becomes
        // "/a%2Fb%20c.txt".
        char* escaped =
            curl_easy_escape(Session->Easy(), asciiName.c_str(), static_cast<int>(asciiName.size()));
        std::string path = "/" + std::string(escaped ? escaped : "");
        curl_free(escaped);
        return path;
    }

    // The server's address is a connection value: callers log and show these messages, so it never
    // appears in them, also not inside libcurl's own texts.
    std::string WithoutServer(std::string text) const {
        const std::string& server = Owner.Server;
        // An empty server name would match everywhere, so it is skipped. The search resumes behind
        // the 4 asterisks and therefore ends.
        for (size_t at = server.empty() ? std::string::npos : text.find(server); at != std::string::npos;
             at = text.find(server, at + 4))
            text.replace(at, server.size(), "****");
        return text;
    }

    [[noreturn]] void Raise(CURLcode code, CurlSession::Stop stop, long osError) {
        // Asked first, because a time-out found by our own watch arrives with the code for an
        // aborted transfer.
        if (stop == CurlSession::Stop::TimedOut || code == CURLE_OPERATION_TIMEDOUT ||
            code == CURLE_FTP_ACCEPT_TIMEOUT)
            throw EFtpError("Time-out after " + std::to_string(TimeOutMs) +
                            " ms waiting for the FTP server.");
        if (stop == CurlSession::Stop::Aborted || code == CURLE_ABORTED_BY_CALLBACK)
            throw EFtpError("The FTP operation was aborted.");
        if (code == CURLE_COULDNT_RESOLVE_HOST)
            throw EFtpError("Unable to find the FTP server.");
        if (code == CURLE_COULDNT_CONNECT) {
            const std::string why = osError ? std::strerror(static_cast<int>(osError)) : ErrorBuffer;
            throw EFtpError("Unable to connect to the FTP server: " + WithoutServer(why) + ".");
        }
        if (code == CURLE_LOGIN_DENIED)
            throw EFtpError(
                WithoutServer("Log-in refused: " +
                              (Current.Lines.empty() ? std::string(ErrorBuffer) : Current.Text())),
                Current.Code);
        if (SourceFailed)
            throw EFtpError("The source stream could not be read.");
        if (code == CURLE_WRITE_ERROR && Sink)
            throw EFtpError("The local file could not be written.");
        // The server's own words are preferred to libcurl's text, and its code travels with the
        // error.
        if (Current.Code >= 400)
            throw EFtpError(WithoutServer(Current.Text()), Current.Code);
        std::string text = ErrorBuffer[0] ? ErrorBuffer : curl_easy_strerror(code);
        throw EFtpError("FTP error: " + WithoutServer(text));
    }

    // Runs the prepared job; true when it ran to its end, false when Abort ended it.
    bool Run(bool abortable) {
        Busy = true;
        // The time-out is fixed for the whole job; a handler that changes TimeOut affects the next
        // one.
        TimeOutMs = Owner.TimeOut;
        AbortRequested = false;
        WasAborted = false;
        Touch();
        CurlSession::Stop stop = CurlSession::Stop::None;
        CURLcode code = CURLE_OK;
        try {
            code = Session->Run(
                [this] {
                    if (AbortRequested)
                        return CurlSession::Stop::Aborted;
                    return Expired() ? CurlSession::Stop::TimedOut : CurlSession::Stop::None;
                },
                stop);
        } catch (...) {
            // An exception may have cut a transfer short, so the connection is given up. Busy must
            // be false before the deferred close, or Close would only set its flags again.
            Busy = false;
            Connected = false;
            Kind = Job::None;
            FinishDeferredClose();
            throw;
        }
        Busy = false;
        Kind = Job::None;
        if (!KeepsConnection(code))
            Connected = false;
        const bool aborted = stop == CurlSession::Stop::Aborted;
        WasAborted = aborted;
        long osError = 0;
        // Read before the deferred close, which may destroy the session and its handle.
        curl_easy_getinfo(Session->Easy(), CURLINFO_OS_ERRNO, &osError);
        FinishDeferredClose();
        if (code == CURLE_OK)
            return true;
        // The transfers return quietly after an abort; Open and QuerySize pass false and get an
        // error instead.
        if (aborted && abortable)
            return false;
        Raise(code, stop, osError);
    }

    void FinishDeferredClose() {
        if (CloseRequested) {
            CloseRequested = false;
            Owner.Close();
        }
    }

    void RequireReady(const char* operation) {
        // Catches an operation started from a handler while another one still runs.
        if (Busy)
            throw EFtpError(std::string("The FTP client is busy and cannot ") + operation + " now.");
        if (!Opened || !Connected || !Session)
            throw EFtpError(std::string("Not connected to an FTP server: cannot ") + operation + ".");
    }

    // Sends SIZE for the name and hands back the server's own reply to it.
    Reply QuerySize(const std::string& name) {
        const std::string ascii = ToUsAscii(name);
        SetJob(Job::Info, "/");
        // For "a.txt" the list below holds "*SIZE a.txt", while the line sent, and so compared, is
        // "SIZE a.txt".
        WatchedCommand = "SIZE " + ascii;
        // SIZE is only defined for image type; the "*" keeps an error reply from failing the request,
        // so the reply is judged here.
        Quote = curl_slist_append(nullptr, "TYPE I");
        Quote = curl_slist_append(Quote, ("*" + WatchedCommand).c_str());
        // Puts the connection back to the type the caller's transfers use.
        if (Owner.TransferType == TTransferType::ttAscii)
            Quote = curl_slist_append(Quote, "TYPE A");
        curl_easy_setopt(Session->Easy(), CURLOPT_QUOTE, Quote);
        Run(false);
        if (!Watched.Complete)
            throw EFtpError("The FTP server gave no reply to SIZE.");
        return Watched;
    }
};

TFtpClient::TFtpClient() : FImpl(std::make_unique<Impl>(*this)) {}

TFtpClient::~TFtpClient() {
    // The session goes before the command list its handle may still refer to. OnClose is not
    // called here.
    FImpl->Session.reset();
    curl_slist_free_all(FImpl->Quote);
}

void TFtpClient::Open() {
    if (FImpl->Busy)
        throw EFtpError("The FTP client is busy and cannot open a connection now.");
    if (FImpl->Opened)
        Close();
    RefuseLineBreaks(Server, "server name");
    RefuseLineBreaks(UserName, "user name");
    RefuseLineBreaks(Password, "password");
    Impl& d = *FImpl;
    d.Session = std::make_unique<CurlSession>();
    // Looks the pump up at each call, so it may be set or replaced after Open.
    d.Session->Pump = [this] {
        if (Pump)
            Pump();
    };
    const bool ipv6 = Server.find(':') != std::string::npos;
    d.BaseUrl = "ftp://" + (ipv6 ? "[" + Server + "]" : Server) + ":" + std::to_string(Port);
    d.SetCommon();
    d.SetJob(Job::Info, "/");
    // Set before the log-in because Run clears it when the connection fails.
    d.Connected = true;
    try {
        d.Run(false);
    } catch (...) {
        d.Connected = false;
        d.Session.reset();
        throw;
    }
    // A handler may have called Close just as the log-in succeeded; the deferred close has then
    // already removed the session.
    if (!d.Session)
        throw EFtpError("The FTP connection was closed while it opened.");
    d.Opened = true;
    if (OnOpen)
        OnOpen();
}

bool TFtpClient::Active() const {
    // A lost connection makes this false, although Opened stays set until Close.
    return FImpl->Opened && FImpl->Connected;
}

void TFtpClient::PutFile(std::istream& ASource, const std::string& ADestinationFile, int64_t APosition,
                         int64_t ASize) {
    FImpl->RequireReady("put a file");
    RefuseLineBreaks(ADestinationFile, "remote file name");
    Impl& d = *FImpl;
    ASource.clear();
    ASource.seekg(APosition, std::ios::beg);
    int64_t total = ASize;
    if (total < 0) {
        const auto start = ASource.tellg();
        ASource.seekg(0, std::ios::end);
        const auto end = ASource.tellg();
        ASource.seekg(start);
        total = (start >= 0 && end >= start) ? static_cast<int64_t>(end - start) : -1;
    }
    if (!ASource)
        throw EFtpError("The source stream cannot be read from position " + std::to_string(APosition) + ".");
    d.SetJob(Job::Upload, d.EscapedPath(ToUsAscii(ADestinationFile)));
    d.Source = &ASource;
    d.SourceLeft = total;
    d.UploadTotal = total;
    curl_easy_setopt(d.Session->Easy(), CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(total));
    if (d.Run(true))
        d.Report(d.Moved, d.Moved);
}

void TFtpClient::PutFile(const std::string& ASourceFile, const std::string& ADestinationFile) {
    // Binary mode keeps line ends as they are; ASCII conversion is left to the transfer type.
    std::ifstream in(ASourceFile, std::ios::binary);
    if (!in)
        throw MakeFileOpenError(ASourceFile, std::strerror(errno));
    PutFile(in, ADestinationFile, 0, -1);
}

int64_t TFtpClient::GetFileSize(const std::string& AFileName) {
    FImpl->RequireReady("ask for a file size");
    RefuseLineBreaks(AFileName, "remote file name");
    const Reply reply = FImpl->QuerySize(AFileName);
    if (reply.Code < 200 || reply.Code >= 300)
        throw EFtpError(reply.Text(), reply.Code);
    // "213 <size>": the number is the first word after the code; anything else means no size.
    const std::string& line = reply.Lines.back();
    // Skips the three-digit code and its separator, so "213 1048576" is read from the "1". A line
    // without a number ends in -1 below.
    size_t i = 4;
    while (i < line.size() && line[i] == ' ')
        ++i;
    const bool negative = i < line.size() && line[i] == '-';
    if (negative)
        ++i;
    size_t j = i;
    while (j < line.size() && std::isdigit(static_cast<unsigned char>(line[j])))
        ++j;
    // 18 digits always fit in int64_t, so the conversion cannot overflow. A number with other
    // characters attached, such as "12abc", is refused.
    if (j == i || j - i > 18 || (j < line.size() && line[j] != ' '))
        return -1;
    const int64_t size = std::stoll(line.substr(i, j - i));
    return negative ? -size : size;
}

bool TFtpClient::FileExists(const std::string& AFileName) {
    FImpl->RequireReady("look for a file");
    RefuseLineBreaks(AFileName, "remote file name");
    const Reply reply = FImpl->QuerySize(AFileName);
    if (reply.Code >= 200 && reply.Code < 300)
        return true;
    // Only 550 counts as absent. Other failures, such as a refused command, say nothing about the
    // file and are raised.
    if (reply.Code == 550)
        return false;
    throw EFtpError(reply.Text(), reply.Code);
}

void TFtpClient::GetFile(const std::string& ASourceFile, const std::string& ADestinationFile) {
    FImpl->RequireReady("get a file");
    RefuseLineBreaks(ASourceFile, "remote file name");
    std::ofstream out(ADestinationFile, std::ios::binary | std::ios::trunc);
    if (!out)
        throw MakeFileCreateError(ADestinationFile, std::strerror(errno));
    Impl& d = *FImpl;
    d.SetJob(Job::Download, d.EscapedPath(ToUsAscii(ASourceFile)));
    d.Sink = &out;
    const bool complete = d.Run(true);
    out.close();
    if (complete) {
        if (!out)
            throw EFtpError("The local file \"" + ADestinationFile + "\" could not be written.");
        d.Report(d.Moved, d.Moved);
    }
}

void TFtpClient::Abort() {
    // Without a running job there is nothing to end, and Run clears the flag at its start anyway.
    if (FImpl->Busy)
        FImpl->AbortRequested = true;
}

bool TFtpClient::Aborted() const {
    // Speaks of the latest job; Run resets it at each start.
    return FImpl->WasAborted;
}

void TFtpClient::Close() {
    Impl& d = *FImpl;
    if (d.Busy) {
        // Called from a handler while an operation runs: end it first, close once it returned.
        d.AbortRequested = true;
        d.CloseRequested = true;
        return;
    }
    const bool wasOpen = d.Opened;
    d.Opened = false;
    d.Connected = false;
    d.Session.reset();
    curl_slist_free_all(d.Quote);
    d.Quote = nullptr;
    // Called last, with the state already cleared, so the handler may open a new connection.
    // Closing twice calls it once.
    if (wasOpen && OnClose)
        OnClose();
}

} // namespace cb5
