// The upload's plain computations: the size verdict, the time-out, the notification form and texts.

#include "UploadSteps.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

// A remote size of zero or less gives Failed whatever the local size is, so an equal pair such as
// 0 and 0 is not Confirmed. Positive sizes are Confirmed only when equal, and one byte either way
// gives Differs.
TEST(UploadSteps, RemoteSizeVerdict) {
    using cb5::TRemoteSizeOutcome;
    // The int64_t first factor keeps the product in 64 bits. 5 GiB is 5368709120, and its
    // remainder modulo 4294967296 is 1073741824, so a comparison of the low 32 bits alone would
    // take the last row for a match.
    const int64_t big = int64_t{5} * 1024 * 1024 * 1024;
    struct Case {
        int64_t remote, local;
        TRemoteSizeOutcome want;
    } cases[] = {
        {1234, 1234, TRemoteSizeOutcome::Confirmed},
        {1233, 1234, TRemoteSizeOutcome::Differs},
        {1235, 1234, TRemoteSizeOutcome::Differs},
        {0, 1234, TRemoteSizeOutcome::Failed},
        {-1, 1234, TRemoteSizeOutcome::Failed},
        {0, 0, TRemoteSizeOutcome::Failed}, // an empty archive is never confirmed
        {big, big, TRemoteSizeOutcome::Confirmed},
        {big - 1, big, TRemoteSizeOutcome::Differs},
        {big % 4294967296, big, TRemoteSizeOutcome::Differs}, // no 32-bit truncation
    };
    for (const Case& c : cases)
        EXPECT_EQ(cb5::JudgeRemoteSize(c.remote, c.local), c.want) << c.remote << " vs " << c.local;
}

// The result must fit a signed 32-bit integer. 2147483 seconds give 2147483000, just below the
// limit of 2147483647; one second more would give 2147484000, so the result is held at the limit
// instead of wrapping to a negative number.
TEST(UploadSteps, TimeOutInMilliseconds) {
    EXPECT_EQ(cb5::FtpTimeOutMs(120), 120000);
    EXPECT_EQ(cb5::FtpTimeOutMs(30), 30000);
    EXPECT_EQ(cb5::FtpTimeOutMs(2147483), 2147483000);
    // A hand-edited ini file can hold more than the settings dialog allows.
    EXPECT_EQ(cb5::FtpTimeOutMs(2147484), std::numeric_limits<int32_t>::max());
}

TEST(UploadSteps, NotificationUrlAndFields) {
    EXPECT_EQ(cb5::NotificationUrl("127.0.0.1:8443"),
              "https://127.0.0.1:8443/beacon2_system/index.php/Sendvaults/sendnotifications");

    cb5::THttpRequest request;
    // This field is missing from the expected list below, which proves that filling the request
    // discards the fields it held before.
    request.AddFormField("left", "over");
    cb5::FillNotificationRequest(request, {"Ann & Bob=1", "a@b.c", "Y", "x.zip", "web"});
    // The comparison covers order as well as content. The name keeps its "&" and "=" as typed, so
    // no form encoding has been applied to the stored fields.
    const std::vector<std::pair<std::string, std::string>> want = {{"name", "Ann & Bob=1"},
                                                                   {"email", "a@b.c"},
                                                                   {"uploaded", "Y"},
                                                                   {"filename", "x.zip"},
                                                                   {"web_password", "web"}};
    EXPECT_EQ(request.Fields(), want);
}

TEST(UploadSteps, ReplyTextEndsEveryLine) {
    EXPECT_EQ(cb5::NotificationReplyText({"Thank you", "", "Support"}), "Thank you\n\nSupport\n");
    EXPECT_EQ(cb5::NotificationReplyText({}), "");
}

TEST(UploadSteps, NotificationErrorContentLinksTheAddress) {
    EXPECT_EQ(cb5::NotificationErrorContentHtml("help@example.org"),
              "I was unable to send a notification email to Callbook Support to let them know that your "
              "Callbook database has been uploaded for repair.  <br><br>Please email "
              "<a href=\"mailto:help@example.org\">help@example.org</a> and let them know that your "
              "database has been uploaded.<br>");
    // The address is a setting: it cannot break out of the anchor.
    const std::string content = cb5::NotificationErrorContentHtml("a\"b<c>&d@x");
    // The address appears twice, in the link target and as the visible text, and both must be
    // escaped. An unescaped quote would end the href attribute early.
    EXPECT_NE(content.find("mailto:a&quot;b&lt;c&gt;&amp;d@x\">a&quot;b&lt;c&gt;&amp;d@x</a>"),
              std::string::npos);
}

} // namespace
