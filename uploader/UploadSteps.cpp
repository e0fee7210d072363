/*
 * Small stateless functions that build the notification request and its texts, and turn sizes and
 * time-outs into values the upload can act on. They do no network or window work, so each result
 * depends only on the arguments.
 */
#include "UploadSteps.h"

#include <limits>

namespace cb5 {

// The host goes in unchanged, so it must carry no scheme and no trailing slash; the path brings
// its own leading slash.
std::string NotificationUrl(const std::string& host) {
    return "https://" + host + NotificationPath;
}

void FillNotificationRequest(THttpRequest& request, const TNotificationForm& form) {
    request.Clear();
    request.AddFormField("name", form.Name);
    request.AddFormField("email", form.Email);
    request.AddFormField("uploaded", form.Uploaded);
    request.AddFormField("filename", form.Filename);
    request.AddFormField("web_password", form.WebPassword);
}

std::string NotificationReplyText(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

TRemoteSizeOutcome JudgeRemoteSize(int64_t remoteSize, int64_t localSize) {
    // Tested before equality, so 0 against an empty local file is Failed, not Confirmed.
    if (remoteSize <= 0)
        return TRemoteSizeOutcome::Failed;
    return remoteSize == localSize ? TRemoteSizeOutcome::Confirmed : TRemoteSizeOutcome::Differs;
}

int32_t FtpTimeOutMs(int32_t timeOutSeconds) {
    // Widened before multiplying, so the product cannot overflow: 2147483 gives 2147483000, which
    // fits, while 2147484 gives 2147484000 and is capped at 2147483647.
    const int64_t ms = static_cast<int64_t>(timeOutSeconds) * 1000;
    if (ms > std::numeric_limits<int32_t>::max())
        return std::numeric_limits<int32_t>::max();
    if (ms < std::numeric_limits<int32_t>::min())
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(ms);
}

std::string HtmlEscape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    // One pass over the input, so the ampersand of an added entity is not escaped again. Single
    // quotes stay as they are, so attribute values need double quotes.
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string NotificationErrorContentHtml(const std::string& supportEmail) {
    const std::string lineBreak = "<br>";
    const std::string address = HtmlEscape(supportEmail);
    return "I was unable to send a notification email to Callbook Support to let them know that your "
           "Callbook database has been uploaded for repair.  " +
           lineBreak + lineBreak + "Please email <a href=\"mailto:" + address + "\">" + address +
           "</a> and let them know that your database has been uploaded." + lineBreak;
}

} // namespace cb5
