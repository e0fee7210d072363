#pragma once
// What the upload and notification steps compute, apart from the window.

#include "net/HttpClient.h"

#include <cstdint>
#include <string>
#include <vector>

namespace cb5 {

inline constexpr const char* NotificationPath = "/beacon2_system/index.php/Sendvaults/sendnotifications";

// "https://" + host (with its optional port) + the fixed path.
std::string NotificationUrl(const std::string& host);

struct TNotificationForm {
    std::string Name;
    std::string Email;
    std::string Uploaded; // "Y" or "N"
    std::string Filename;
    std::string WebPassword; // deciphered
};

// Clears the request, then adds the five fields in the order the service reads them.
void FillNotificationRequest(THttpRequest& request, const TNotificationForm& form);

// The reply box's text: each line followed by a line break.
std::string NotificationReplyText(const std::vector<std::string>& lines);

enum class TRemoteSizeOutcome { Confirmed, Differs, Failed };

// Signed 64-bit comparison of the server's size of the stored archive with the local one.
TRemoteSizeOutcome JudgeRemoteSize(int64_t remoteSize, int64_t localSize);

// The client's time-out in milliseconds for the Timeout setting in seconds, kept within 32 bits.
int32_t FtpTimeOutMs(int32_t timeOutSeconds);

// The application's title, which the plain reply box carries as its caption. It is not made Qt's
// application display name: Qt would append that to every window caption.
inline constexpr const char* ApplicationTitle = "Callbook 5 Database Upload";

// The two task dialogs' texts.
inline constexpr const char* UploadErrorTitle = "Upload Timeout";
inline constexpr const char* UploadErrorInstruction =
    "The connection timed out while waiting for the server to respond.";
inline constexpr const char* UploadErrorContent =
    "Please try uploading again, but first click Settings and change the Transfer Mode.";
inline constexpr const char* NotificationErrorTitle = "Notification Email Timeout";
inline constexpr const char* NotificationErrorInstruction =
    "The connection timed out while waiting for the mail server to respond.";

// The notification-error content for a rich-text label: the task dialog's text with its CR LF
// pairs as <br>, and the support address as an anchor with a mailto: target showing the address.
std::string NotificationErrorContentHtml(const std::string& supportEmail);

// Escapes &, <, > and " for HTML text and attribute values.
std::string HtmlEscape(const std::string& text);

} // namespace cb5
