// The FTP client against a real pyftpdlib server on loopback.

#include "FtpClient.h"
#include "Peers.h"
#include "ScratchHome.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <netinet/in.h>
#include <random>
#include <stdexcept>
#include <sstream>
#include <sys/socket.h>
#include <unistd.h>

using namespace cb5;
using cb5test::FtpPeer;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

using Report = std::pair<int64_t, int64_t>;

// The seed is fixed and mt19937 is specified by the C++ standard, so the same size gives the same
// bytes on every run and a failure can be repeated.
std::string RandomBytes(size_t n, unsigned seed = 7) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (auto& c : s)
        c = static_cast<char>(gen() & 0xFF);
    return s;
}

// Collects what one client reports through its events, so that a test can check the number and
// order of calls after the fact.
struct Recorder {
    std::vector<std::string> Commands;
    std::vector<Report> Progress;
    int Opens = 0, Closes = 0;
};

// Points the client at the peer and connects every event to the recorder. Tests that need a wrong
// port, a wrong password or their own handlers overwrite those members after this call and before
// Open.
void Wire(TFtpClient& ftp, const FtpPeer& peer, Recorder& rec, int32_t timeOut = 10000) {
    ftp.Server = peer.Host();
    ftp.Port = peer.Port();
    ftp.UserName = peer.UserName();
    ftp.Password = peer.Password();
    ftp.TimeOut = timeOut;
    ftp.OnOpen = [&rec] { ++rec.Opens; };
    ftp.OnClose = [&rec] { ++rec.Closes; };
    ftp.OnSendCommand = [&rec](const std::string& text) { rec.Commands.push_back(text); };
    ftp.OnProgress = [&rec](int64_t done, int64_t total) { rec.Progress.emplace_back(done, total); };
}

// rfind with position 0 can match only at the very start, so this is a starts-with test and does
// not find the prefix further along in a command.
bool HasCommand(const std::vector<std::string>& commands, const std::string& prefix) {
    return std::any_of(commands.begin(), commands.end(),
                       [&](const std::string& c) { return c.rfind(prefix, 0) == 0; });
}

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A loopback port where nothing listens.
int ClosedPort() {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port was left at zero, so the system picks a free one. getsockname reads it back, and
    // after close nothing is bound to it, so a connection attempt is refused.
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    close(s);
    return ntohs(a.sin_port);
}

} // namespace

// The parameter is the value for PassiveMode: true for passive, false for active.
class FtpRoundTrip : public ::testing::TestWithParam<bool> {};

TEST_P(FtpRoundTrip, PutSizeExistsGetOverOneConnection) {
    cb5test::ScratchHome scratch;
    FtpPeer peer;
    TFtpClient ftp;
    Recorder rec;
    Wire(ftp, peer, rec);
    ftp.PassiveMode = GetParam();
    const std::string bytes = RandomBytes(700 * 1024);
    const std::string remote = "Smith 2024-05-01.zip";

    ftp.Open();
    EXPECT_TRUE(ftp.Active());
    EXPECT_EQ(rec.Opens, 1);
    std::istringstream source(bytes);
    ftp.PutFile(source, remote);
    EXPECT_FALSE(ftp.Aborted());
    ASSERT_FALSE(rec.Progress.empty());
    EXPECT_EQ(rec.Progress.back(), Report(bytes.size(), bytes.size()));
    // Exactly one report may have done equal to total. A client that repeated the final report, or
    // announced completion early, would fail here even though the last report is right.
    EXPECT_EQ(
        std::count_if(rec.Progress.begin(), rec.Progress.end(), [](auto p) { return p.first == p.second; }),
        1);

    EXPECT_EQ(ftp.GetFileSize(remote), static_cast<int64_t>(bytes.size()));
    EXPECT_TRUE(ftp.FileExists(remote));
    EXPECT_FALSE(ftp.FileExists("no such file.zip"));
    // The reports of the put are dropped so that the checks after the get see only its own.
    rec.Progress.clear();
    const fs::path local = scratch.Temp() / "back.zip";
    ftp.GetFile(remote, local.string());
    EXPECT_EQ(cb5test::ReadFileBytes(local), bytes);
    EXPECT_EQ(cb5test::ReadFileBytes(peer.HomeFolder() / remote), bytes);
    ASSERT_FALSE(rec.Progress.empty());
    EXPECT_EQ(rec.Progress.back(), Report(bytes.size(), bytes.size()));
    ftp.Close();
    EXPECT_FALSE(ftp.Active());
    EXPECT_EQ(rec.Closes, 1);
    // A second Close on a closed client does nothing: the count of close events stays at 1.
    ftp.Close();
    EXPECT_EQ(rec.Closes, 1);

    EXPECT_EQ(peer.CountCommands("USER"), 1) << "every operation reuses the one log-in";
    // In active mode the client announces an address with EPRT or PORT, in passive mode it asks
    // for one with EPSV or PASV. Either command of a pair counts, and the other pair must not
    // appear at all.
    const bool sawActive = peer.CountCommands("EPRT") + peer.CountCommands("PORT") > 0;
    const bool sawPassive = peer.CountCommands("EPSV") + peer.CountCommands("PASV") > 0;
    EXPECT_EQ(sawActive, !GetParam());
    EXPECT_EQ(sawPassive, GetParam());

    EXPECT_TRUE(HasCommand(rec.Commands, "USER " + peer.UserName()));
    EXPECT_TRUE(HasCommand(rec.Commands, "STOR " + remote));
    EXPECT_TRUE(HasCommand(rec.Commands, "SIZE " + remote));
    // The log-in is still reported to the handler, but with the password masked. The loop below
    // makes sure that the real one is in no other command either.
    EXPECT_NE(std::find(rec.Commands.begin(), rec.Commands.end(), "PASS ****"), rec.Commands.end());
    for (const auto& c : rec.Commands)
        EXPECT_EQ(c.find(peer.Password()), std::string::npos) << c;
}

INSTANTIATE_TEST_SUITE_P(Modes, FtpRoundTrip, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Passive" : "Active"; });

TEST(FtpClient, PutsThePartOfTheStreamFromPositionAndSize) {
    FtpPeer peer;
    TFtpClient ftp;
    Recorder rec;
    Wire(ftp, peer, rec);
    const std::string bytes = RandomBytes(5000);
    std::istringstream source(bytes);
    ftp.Open();
    // Position 1000 and size 2500 send bytes 1000 to 3499. The next call uses size -1, which means
    // up to the end of the stream: bytes 4000 to 4999.
    ftp.PutFile(source, "part.bin", 1000, 2500);
    ftp.PutFile(source, "rest.bin", 4000, -1);
    EXPECT_EQ(cb5test::ReadFileBytes(peer.HomeFolder() / "part.bin"), bytes.substr(1000, 2500));
    EXPECT_EQ(cb5test::ReadFileBytes(peer.HomeFolder() / "rest.bin"), bytes.substr(4000));
    // Progress counts the part being sent, not the whole stream, so the second put ends at 1000 of
    // 1000 and not at 5000.
    EXPECT_EQ(rec.Progress.back(), Report(1000, 1000));
}

TEST(FtpClient, EmptyFileStillGivesOneCompleteProgressReport) {
    FtpPeer peer;
    TFtpClient ftp;
    Recorder rec;
    Wire(ftp, peer, rec);
    std::istringstream empty;
    ftp.Open();
    ftp.PutFile(empty, "empty.bin");
    // With no bytes to send there is still one report, 0 of 0, so a handler that waits for done to
    // equal total also finishes for an empty file.
    ASSERT_EQ(rec.Progress.size(), 1u);
    EXPECT_EQ(rec.Progress[0], Report(0, 0));
    EXPECT_EQ(ftp.GetFileSize("empty.bin"), 0);
}

TEST(FtpClient, NamesGoAsUsAsciiWithOneQuestionMarkACharacter) {
    FtpPeer peer;
    TFtpClient ftp;
    Recorder rec;
    Wire(ftp, peer, rec);
    std::istringstream source("abc");
    ftp.Open();
    // The literal is split because a hex escape takes in every hex digit that follows; without the
    // break, the "c" of "che" would become part of \xBC.
    ftp.PutFile(source, "K\xC3\xBC"
                        "che \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80.zip");
    // The replacement goes by character, not by byte: the two-byte u with umlaut, each three-byte
    // ideograph and the four-byte emoji all become a single question mark.
    EXPECT_TRUE(HasCommand(rec.Commands, "STOR K?che ?? ?.zip"));
    EXPECT_EQ(cb5test::ReadFileBytes(peer.HomeFolder() / "K?che ?? ?.zip"), "abc");
}

TEST(FtpClient, GetFileEmptiesTheLocalFileEvenWhenTheRemoteOneIsMissing) {
    cb5test::ScratchHome scratch;
    FtpPeer peer;
    TFtpClient ftp;
    Recorder rec;
    Wire(ftp, peer, rec);
    const fs::path local = scratch.Temp() / "old.zip";
    // The old contents have to be there beforehand, since the checks below show that the file is
    // emptied, not deleted or left alone, when the server answers 550.
    cb5test::WriteFileBytes(local, "old contents");
    ftp.Open();
    try {
        ftp.GetFile("missing.zip", local.string());
        FAIL() << "a missing remote file must raise";
    } catch (const EFtpError& e) {
        EXPECT_EQ(e.ReplyCode, 550);
        EXPECT_NE(std::string(e.what()).find("550"), std::string::npos) << e.what();
    }
    EXPECT_TRUE(fs::exists(local));
    EXPECT_EQ(fs::file_size(local), 0u);
    EXPECT_TRUE(ftp.Active()) << "an error reply keeps the connection";
}

TEST(FtpClient, FileExistsRaisesOnAnErrorReplyOtherThanNoSuchFile) {
    FtpPeer peer;
    TFtpClient ftp;
    Recorder rec;
    Wire(ftp, peer, rec);
    ftp.Open();
    try {
        ftp.FileExists(""); // SIZE without a name: "501 Syntax error"
        FAIL() << "only \"no such file\" gives false";
    } catch (const EFtpError& e) {
        EXPECT_EQ(e.ReplyCode, 501) << e.what();
    }
}

// ReplyCode decides which half is used: 0 means that GetFileSize returns Expected, anything else
// means that it raises with that code and Expected is ignored.
struct SizeCase {
    FtpPeer::Mode Mode;
    int64_t Expected; // for a size reply
    int ReplyCode;    // for an error reply
    const char* Name;
};

void PrintTo(const SizeCase& c, std::ostream* os) {
    *os << c.Name;
}

class FtpSizeReply : public ::testing::TestWithParam<SizeCase> {};

TEST_P(FtpSizeReply, GivesWhatTheServerSaid) {
    const SizeCase c = GetParam();
    FtpPeer peer(c.Mode);
    cb5test::WriteFileBytes(peer.HomeFolder() / "db.zip", RandomBytes(1234));
    TFtpClient ftp;
    Recorder rec;
    Wire(ftp, peer, rec);
    ftp.Open();
    if (c.ReplyCode == 0) {
        EXPECT_EQ(ftp.GetFileSize("db.zip"), c.Expected);
        return;
    }
    try {
        ftp.GetFileSize("db.zip");
        FAIL() << "an error reply must raise";
    } catch (const EFtpError& e) {
        EXPECT_EQ(e.ReplyCode, c.ReplyCode);
        EXPECT_STREQ(e.what(), "550 Could not get the file size.");
    }
}

// The file has 1234 bytes, so OneByteShort expects 1233. A reply without a number gives -1 instead
// of an exception, which keeps it apart from a real size of 0.
INSTANTIATE_TEST_SUITE_P(Modes, FtpSizeReply,
                         ::testing::Values(SizeCase{FtpPeer::Mode::Normal, 1234, 0, "Exact"},
                                           SizeCase{FtpPeer::Mode::SizeShort, 1233, 0, "OneByteShort"},
                                           SizeCase{FtpPeer::Mode::SizeZero, 0, 0, "Zero"},
                                           SizeCase{FtpPeer::Mode::SizeNoNumber, -1, 0, "NoNumber"},
                                           SizeCase{FtpPeer::Mode::SizeError, 0, 550, "ErrorReply"}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(FtpClient, SilentServerTimesOutAfterTheTimeOutWhilePumping) {
    struct Case {
        FtpPeer::Mode Mode;
        bool DuringOpen;
    };
    // The first two modes go silent before Open can finish, the third only once the size is asked
    // for, so there Open has to succeed first.
    for (const Case c :
         {Case{FtpPeer::Mode::SilentGreeting, true}, Case{FtpPeer::Mode::SilentAfterLogin, true},
          Case{FtpPeer::Mode::SilentOnSize, false}}) {
        SCOPED_TRACE(static_cast<int>(c.Mode));
        FtpPeer peer(c.Mode);
        TFtpClient ftp;
        Recorder rec;
        Wire(ftp, peer, rec, 2000);
        int pumps = 0;
        double maxGap = 0;
        auto last = Clock::now();
        // Counts the calls and keeps the longest pause between two of them. A count alone would
        // not show a client that pumps in a burst and then blocks.
        ftp.Pump = [&] {
            ++pumps;
            maxGap = std::max(maxGap, SecondsSince(last));
            last = Clock::now();
        };
        if (!c.DuringOpen)
            ftp.Open();
        // Restarted here so that the time between the end of Open and the call under test is not
        // counted as a pause.
        last = Clock::now();
        const auto start = Clock::now();
        try {
            // Both arms of the conditional must have the same type, so the size is cast to void.
            c.DuringOpen ? ftp.Open() : (void)ftp.GetFileSize("db.zip");
            FAIL() << "a silent server must time out";
        } catch (const EFtpError& e) {
            EXPECT_NE(std::string(e.what()).find("Time-out after 2000 ms"), std::string::npos) << e.what();
            EXPECT_EQ(std::string(e.what()).find(ftp.Server), std::string::npos) << e.what();
        }
        const double took = SecondsSince(start);
        // The lower limit leaves 100 ms of slack under the 2000 ms time-out, while the upper one
        // is wide enough for a slow machine.
        EXPECT_GE(took, 1.9);
        EXPECT_LT(took, 10.0);
        EXPECT_GE(pumps, 10) << "the window is pumped while the client waits";
        EXPECT_LT(maxGap, 0.5);
        EXPECT_FALSE(ftp.Active());
        // The open event belongs to a completed log-in. A server that goes silent after the log-in
        // but still within Open therefore leaves the count at 0.
        EXPECT_EQ(rec.Opens, c.DuringOpen ? 0 : 1);
    }
}

TEST(FtpClient, ConnectionAndLogInFailuresSayWhatHappened) {
    FtpPeer peer;
    struct Case {
        int Port;
        std::string Password;
        std::string Expected;
    };
    for (const Case& c : {Case{ClosedPort(), peer.Password(), "Connection refused"},
                          Case{peer.Port(), "wrong-Secret", "Log-in refused: 530"}}) {
        TFtpClient ftp;
        Recorder rec;
        Wire(ftp, peer, rec);
        // Set after Wire, which has just filled in the working port and password of the peer.
        ftp.Port = c.Port;
        ftp.Password = c.Password;
        try {
            ftp.Open();
            FAIL() << "Open must raise";
        } catch (const EFtpError& e) {
            const std::string message = e.what();
            EXPECT_NE(message.find(c.Expected), std::string::npos) << message;
            EXPECT_EQ(message.find(c.Password), std::string::npos) << message;
            EXPECT_EQ(message.find(ftp.Server), std::string::npos) << message;
        }
        EXPECT_FALSE(ftp.Active());
        EXPECT_EQ(rec.Opens, 0);
        // Closing a client that never opened must not raise a close event.
        ftp.Close();
        EXPECT_EQ(rec.Closes, 0);
    }
    // The first case goes to a closed port and never reaches the peer, so the single USER comes
    // from the refused log-in.
    EXPECT_EQ(peer.CountCommands("USER"), 1) << "a refused log-in is not retried";
}

TEST(FtpClient, NameWithLineBreakOrNulIsRefusedBeforeAnythingIsSent) {
    cb5test::ScratchHome scratch;
    FtpPeer peer;
    TFtpClient ftp;
    Recorder rec;
    Wire(ftp, peer, rec);
    ftp.Open();
    // Both sides are counted after the log-in: what the client reported as sent and what the peer
    // received. Equal counts at the end show that the names were stopped before reaching the
    // connection.
    const size_t sentBefore = rec.Commands.size();
    const size_t receivedBefore = peer.ReceivedCommands().size();
    const std::string local = (scratch.Temp() / "x").string();
    // The first name would add a DELE command of its own if it were sent as it is. The last one
    // needs the explicit length 3, because a string built from a plain literal ends at the NUL and
    // would be just "a".
    for (const std::string& name :
         {std::string("a.zip\r\nDELE b.zip"), std::string("a\nb"), std::string("a\0b", 3)}) {
        std::istringstream source("data");
        EXPECT_THROW(ftp.PutFile(source, name), EFtpError);
        EXPECT_THROW(ftp.GetFileSize(name), EFtpError);
        EXPECT_THROW(ftp.FileExists(name), EFtpError);
        EXPECT_THROW(ftp.GetFile(name, local), EFtpError);
    }
    try {
        ftp.GetFileSize("x\r\nQUIT");
    } catch (const EFtpError& e) {
        EXPECT_NE(std::string(e.what()).find("line break"), std::string::npos) << e.what();
    }
    EXPECT_EQ(rec.Commands.size(), sentBefore);
    EXPECT_EQ(peer.ReceivedCommands().size(), receivedBefore);
    EXPECT_TRUE(ftp.Active());
}

TEST(FtpClient, DroppedDataConnectionRaises) {
    cb5test::ScratchHome scratch;
    FtpPeer peer(FtpPeer::Mode::DropData);
    // Larger than the loopback socket buffers, so the put cannot hand over every byte before the drop.
    const std::string bytes = RandomBytes(8 * 1024 * 1024);
    cb5test::WriteFileBytes(peer.HomeFolder() / "db.zip", bytes);
    // One peer serves both directions, but each pass has a fresh client, so the upload does not
    // start on a connection left over from the failed download.
    for (const bool upload : {false, true}) {
        SCOPED_TRACE(upload ? "put" : "get");
        TFtpClient ftp;
        Recorder rec;
        Wire(ftp, peer, rec);
        ftp.Open();
        std::istringstream source(bytes);
        const fs::path local = scratch.Temp() / "db.zip";
        try {
            upload ? ftp.PutFile(source, "up.zip") : ftp.GetFile("db.zip", local.string());
            FAIL() << "a dropped transfer must raise";
        } catch (const EFtpError& e) {
            EXPECT_STRNE(e.what(), "");
        }
        for (const auto& p : rec.Progress)
            EXPECT_LT(p.first, static_cast<int64_t>(bytes.size())) << "no report of a complete transfer";
        // After a failed transfer the total is one close event, whether the failure had already
        // closed the connection or this call does it.
        ftp.Close();
        EXPECT_EQ(rec.Closes, 1);
    }
}

// Covers Abort from the progress event, Abort from the pump, and Close from inside the progress
// event. At 48 MiB the put is still running when a handler first steps in.
TEST(FtpClient, AbortFromAHandlerEndsTheRunningPutPromptly) {
    const std::string bytes = RandomBytes(48 * 1024 * 1024);
    enum class From { Progress, Pump, CloseInProgress };
    for (const From from : {From::Progress, From::Pump, From::CloseInProgress}) {
        SCOPED_TRACE(static_cast<int>(from));
        FtpPeer peer;
        TFtpClient ftp;
        Recorder rec;
        Wire(ftp, peer, rec);
        bool storSent = false;
        // Replaces the handler that Wire installed. The pump also runs during Open, so it must
        // hold back its Abort until STOR has gone out, or it would act before there is a put to
        // end.
        ftp.OnSendCommand = [&](const std::string& c) { storSent = storSent || c.rfind("STOR", 0) == 0; };
        ftp.OnProgress = [&](int64_t done, int64_t total) {
            rec.Progress.emplace_back(done, total);
            if (from == From::Progress)
                ftp.Abort();
            if (from == From::CloseInProgress)
                ftp.Close();
        };
        ftp.Pump = [&] {
            if (from == From::Pump && storSent)
                ftp.Abort();
        };
        ftp.Open();
        std::istringstream source(bytes);
        const auto start = Clock::now();
        // An aborted put returns normally and does not raise; the caller learns of it from
        // Aborted.
        ftp.PutFile(source, "big.zip");
        EXPECT_LT(SecondsSince(start), 5.0);
        EXPECT_TRUE(ftp.Aborted());
        ASSERT_FALSE(rec.Progress.empty());
        EXPECT_LT(rec.Progress.back().first, static_cast<int64_t>(bytes.size()));
        // Close within the handler already counts as the one close event, so the Close below adds
        // one only in the other two cases.
        EXPECT_EQ(rec.Closes, from == From::CloseInProgress ? 1 : 0);
        ftp.Close();
        EXPECT_EQ(rec.Closes, 1);
        EXPECT_FALSE(ftp.Active());
    }
}

namespace {

// A stream whose reads fail by throwing once the first MiB has been read, as a stream with
// exceptions switched on does when its file goes away.
class ThrowingBuffer : public std::stringbuf {
public:
    using std::stringbuf::stringbuf;

protected:
    std::streamsize xsgetn(char* s, std::streamsize n) override {
        if (gptr() - eback() >= 1024 * 1024)
            throw std::runtime_error("handler failed");
        return std::stringbuf::xsgetn(s, n);
    }
};

} // namespace

// The handlers and the pump run window code that may throw: the exception reaches the caller once
// libcurl has returned, nothing of ours runs after it, and the client opens and transfers again.
TEST(FtpClient, ExceptionOfAHandlerArrivesAfterTheTransferAndTheClientWorksAgain) {
    cb5test::ScratchHome scratch;
    FtpPeer peer;
    const std::string bytes = RandomBytes(48 * 1024 * 1024);
    cb5test::WriteFileBytes(peer.HomeFolder() / "db.zip", bytes);
    enum class From { Pump, Progress, SendCommand, SourceStream };
    struct Case {
        From Thrower;
        bool Upload;
        const char* Name;
    };
    for (const Case& c :
         {Case{From::Pump, true, "pump, put"}, Case{From::Pump, false, "pump, get"},
          Case{From::Progress, true, "progress, put"}, Case{From::Progress, false, "progress, get"},
          Case{From::SendCommand, true, "command, put"}, Case{From::SendCommand, false, "command, get"},
          Case{From::SourceStream, true, "source stream, put"}}) {
        SCOPED_TRACE(c.Name);
        TFtpClient ftp;
        Recorder rec;
        Wire(ftp, peer, rec);
        const fs::path local = scratch.Temp() / "db.zip";
        ThrowingBuffer throwing(bytes);
        std::stringbuf plain(bytes);
        // The pump throws once data moves: the bytes read from the source, or the local file's size.
        auto dataMoved = [&] {
            std::error_code error;
            return c.Upload ? plain.pubseekoff(0, std::ios::cur, std::ios::in) > 0
                            : fs::exists(local, error) && fs::file_size(local, error) > 0;
        };
        bool transferStarted = false, threw = false, quiet = false;
        int callsAfterThrow = 0;
        auto maybeThrow = [&](From here) {
            if (quiet)
                return;
            if (threw)
                ++callsAfterThrow;
            else if (c.Thrower == here && transferStarted && (here != From::Pump || dataMoved())) {
                threw = true;
                throw std::runtime_error("handler failed");
            }
        };
        ftp.OnSendCommand = [&](const std::string& text) {
            rec.Commands.push_back(text);
            transferStarted = transferStarted || text.rfind("STOR", 0) == 0 || text.rfind("RETR", 0) == 0;
            maybeThrow(From::SendCommand);
        };
        ftp.OnProgress = [&](int64_t done, int64_t total) {
            maybeThrow(From::Progress);
            rec.Progress.emplace_back(done, total);
        };
        ftp.Pump = [&] { maybeThrow(From::Pump); };
        ftp.Open();
        std::istream source(c.Thrower == From::SourceStream ? &throwing : &plain);
        source.exceptions(std::ios::badbit);
        try {
            c.Upload ? ftp.PutFile(source, "up.zip") : ftp.GetFile("db.zip", local.string());
            FAIL() << "the handler's exception must arrive";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "handler failed");
        }
        EXPECT_EQ(callsAfterThrow, 0);
        for (const auto& p : rec.Progress)
            EXPECT_LT(p.first, static_cast<int64_t>(bytes.size())) << "no report of a complete transfer";
        EXPECT_FALSE(ftp.Active()) << "the interrupted transfer's connection is gone";
        EXPECT_THROW(ftp.GetFileSize("db.zip"), EFtpError);
        ftp.Close();
        EXPECT_EQ(rec.Closes, 1);

        quiet = true;
        ftp.Open();
        EXPECT_EQ(ftp.GetFileSize("db.zip"), static_cast<int64_t>(bytes.size()));
        std::istringstream small("abc");
        ftp.PutFile(small, "small.bin");
        EXPECT_EQ(cb5test::ReadFileBytes(peer.HomeFolder() / "small.bin"), "abc");
        ftp.Close();
    }
}
