// The HTTPS form post against a real TLS peer on loopback.

#include "HttpClient.h"
#include "Peers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <thread>

using namespace cb5;
using cb5test::HttpsPeer;
using Clock = std::chrono::steady_clock;

namespace {

const char* const kPath = "/beacon2_system/index.php/Sendvaults/sendnotifications";

// The fields hold characters that a form must encode: the space and colon-free time stamp in the
// file name, the @ in the address, and %, + and = in the password.
THttpRequest NotificationForm(const std::string& name) {
    THttpRequest request;
    request.AddFormField("name", name);
    request.AddFormField("email", "jo.smith@example.org");
    request.AddFormField("uploaded", "Y");
    request.AddFormField("filename", "Jo Smith 2024-05-01 10-11-12.zip");
    request.AddFormField("web_password", "s3cr%t+Value=1");
    return request;
}

} // namespace

TEST(FormEncode, KeepsUnreservedEncodesTheRest) {
    struct Case {
        std::string Text, Encoded;
    } cases[] = {
        {"Az09-_.~", "Az09-_.~"},
        {"a b", "a+b"},
        {"&=+%", "%26%3D%2B%25"},
        {"/?#@!*'()", "%2F%3F%23%40%21%2A%27%28%29"},
        {"\xC3\xA9", "%C3%A9"},
        {std::string("\r\n\0\x7F", 4), "%0D%0A%00%7F"},
        {"", ""},
    };
    // A space becomes a plus, so a real plus has to become %2B. Encoding works byte by byte: the
    // two UTF-8 bytes of an accented e give %C3%A9, and a NUL in the middle gives %00 without
    // ending the text.
    for (const auto& c : cases)
        EXPECT_EQ(THttpRequest::FormEncode(c.Text), c.Encoded) << c.Text;
}

TEST(HttpClient, PostsTheFormBytesAndHeadersAndReturnsTheReplyLines) {
    HttpsPeer peer(HttpsPeer::Mode::OneLine);
    THttpClient http;
    http.CAFile = peer.CaFile().string();
    THttpRequest request;
    request.AddFormField("stale", "field");
    request.Accept = "text/plain";
    request.Clear();
    EXPECT_EQ(request.Accept, "*/*");
    const THttpRequest form = NotificationForm("Zo\xC3\xAB & Co = 1+1 100%");
    for (const auto& [n, v] : form.Fields())
        request.AddFormField(n, v);
    // The reply starts with a line in it to show that Post replaces the contents and does not
    // append to them.
    std::vector<std::string> reply{"left over"};

    http.Post(peer.BaseUrl() + kPath, request, reply);

    EXPECT_EQ(reply, std::vector<std::string>{"Notification sent."});
    const auto requests = peer.Requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& r = requests[0];
    EXPECT_EQ(r.Method, "POST");
    EXPECT_EQ(r.Path, kPath);
    // The fields keep the order in which they were added. In the name, "1+1 100%" turns into
    // "1%2B1+100%25": the typed plus is escaped, the space becomes a plus and the percent sign
    // becomes %25.
    EXPECT_EQ(r.Body, "name=Zo%C3%AB+%26+Co+%3D+1%2B1+100%25&email=jo.smith%40example.org&uploaded=Y"
                      "&filename=Jo+Smith+2024-05-01+10-11-12.zip&web_password=s3cr%25t%2BValue%3D1");
    EXPECT_EQ(r.Header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(r.Header("Accept"), "*/*");
    EXPECT_EQ(r.Header("User-Agent"), "Mozilla/4.0 (compatible; Clever Internet Suite)");
    // The client stays active after a finished post, until Close is called.
    EXPECT_TRUE(http.Active());
    http.Close();
    EXPECT_FALSE(http.Active());
}

// An empty body must give an empty list, not a list with one empty line, and the old line must go
// in that case too.
TEST(HttpClient, ReplyBodyBecomesLines) {
    struct Case {
        HttpsPeer::Mode Mode;
        std::vector<std::string> Lines;
    };
    for (const Case& c : {Case{HttpsPeer::Mode::MultiLine,
                               {"Thank you.", "Your upload was noted.", "Support will be in touch."}},
                          Case{HttpsPeer::Mode::Empty, {}}}) {
        HttpsPeer peer(c.Mode);
        THttpClient http;
        http.CAFile = peer.CaFile().string();
        std::vector<std::string> reply{"left over"};
        http.Post(peer.BaseUrl() + kPath, NotificationForm("Jo"), reply);
        EXPECT_EQ(reply, c.Lines) << peer.ReplyBody();
    }
}

TEST(HttpClient, FailuresRaise) {
    // Status is 0 when the post fails without an HTTP status, as with a rejected certificate or a
    // time-out. TrustPeer false loads the other CA file, which did not sign the peer's
    // certificate.
    struct Case {
        const char* Name;
        HttpsPeer::Mode Mode;
        bool TrustPeer;
        int Status;
        std::string Expected;
    };
    for (const Case& c :
         {Case{"status 500", HttpsPeer::Mode::Status500, true, 500, "500 Internal Server Error"},
          Case{"unknown CA", HttpsPeer::Mode::OneLine, false, 0, "certificate"},
          Case{"slow reply", HttpsPeer::Mode::Slow, true, 0, "Time-out after 1000 ms"}}) {
        SCOPED_TRACE(c.Name);
        HttpsPeer peer(c.Mode, 4000);
        THttpClient http;
        http.TimeOut = 1000;
        http.CAFile = (c.TrustPeer ? peer.CaFile() : peer.OtherCaFile()).string();
        int pumps = 0;
        http.Pump = [&] { ++pumps; };
        std::vector<std::string> reply;
        const auto start = Clock::now();
        try {
            http.Post(peer.BaseUrl() + kPath, NotificationForm("Jo"), reply);
            FAIL() << "the post must raise";
        } catch (const EHttpError& e) {
            EXPECT_EQ(e.StatusCode, c.Status);
            EXPECT_NE(std::string(e.what()).find(c.Expected), std::string::npos) << e.what();
        }
        // The bound lies well above the 1000 ms time-out but still catches a client that sits
        // waiting for the slow reply.
        EXPECT_LT(std::chrono::duration<double>(Clock::now() - start).count(), 3.5);
        EXPECT_TRUE(reply.empty());
        if (c.Mode == HttpsPeer::Mode::Slow) {
            EXPECT_GE(pumps, 10) << "the window is pumped while the post waits";
        }
    }
}

TEST(HttpClient, SystemTrustStoreDoesNotKnowTheTestCa) {
    HttpsPeer peer;
    THttpClient http;
    std::vector<std::string> reply;
    // CAFile is left unset here, so the default trust applies. The handshake fails before the form
    // is sent, which is why the peer has recorded no request.
    EXPECT_THROW(http.Post(peer.BaseUrl() + kPath, NotificationForm("Jo"), reply), EHttpError);
    EXPECT_TRUE(peer.Requests().empty());
}

TEST(HttpClient, RefusedConnectionRaises) {
    int port = 0;
    {
        // The inner scope destroys the peer again, leaving a port number on which it no longer
        // listens.
        HttpsPeer gone;
        port = gone.Port();
    }
    THttpClient http;
    std::vector<std::string> reply;
    EXPECT_THROW(
        http.Post("https://127.0.0.1:" + std::to_string(port) + kPath, NotificationForm("Jo"), reply),
        EHttpError);
}

TEST(HttpClient, EndlessReplyRaisesAtTheLimitAndIsNotReadFurther) {
    HttpsPeer peer(HttpsPeer::Mode::Endless);
    THttpClient http;
    http.TimeOut = 120000; // the limit, not the time-out, must end the post
    http.CAFile = peer.CaFile().string();
    std::vector<std::string> reply;
    try {
        http.Post(peer.BaseUrl() + kPath, NotificationForm("Jo"), reply);
        FAIL() << "an endless reply must raise";
    } catch (const EHttpError& e) {
        EXPECT_NE(std::string(e.what()).find("longer than the limit of 1 MiB"), std::string::npos)
            << e.what();
    }
    EXPECT_TRUE(reply.empty());
    // The peer counts what it got into its socket once the client has gone away.
    int64_t sent = -1;
    for (int i = 0; i < 200 && sent < 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        sent = peer.EndlessBytesSent();
    }
    EXPECT_GE(sent, 1024 * 1024);
    EXPECT_LT(sent, 32 * 1024 * 1024) << "beyond the limit only the socket buffers may take more";
}

// A pump is the window's message loop, whose handlers may throw: the exception reaches the caller
// once libcurl has returned, and the client can post again.
TEST(HttpClient, ExceptionOfThePumpArrivesAfterThePostAndTheClientPostsAgain) {
    HttpsPeer slow(HttpsPeer::Mode::Slow, 3000);
    THttpClient http;
    http.CAFile = slow.CaFile().string();
    int pumps = 0;
    http.Pump = [&] {
        if (++pumps == 5)
            throw std::logic_error("handler failed");
    };
    std::vector<std::string> reply;
    try {
        http.Post(slow.BaseUrl() + kPath, NotificationForm("Jo"), reply);
        FAIL() << "the pump's exception must arrive";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "handler failed");
    }
    EXPECT_EQ(pumps, 5) << "no pump after the one that threw";
    EXPECT_TRUE(reply.empty());

    HttpsPeer peer(HttpsPeer::Mode::OneLine);
    http.CAFile = peer.CaFile().string();
    http.Post(peer.BaseUrl() + kPath, NotificationForm("Jo"), reply);
    EXPECT_EQ(reply, std::vector<std::string>{"Notification sent."});
}
