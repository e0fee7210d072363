#pragma once
// The connection settings of "Callbook5Support.ini" in the product folder, read by both programs.
// Section "FTP": Server, UserName, Password (enciphered), Key (40 hex digits), Port (default 21).
// Section "Notification": Host, WebPassword (enciphered), SupportEmail, CAFile (optional).
// Section "ErrorReports" (optional; without it no error report is mailed): Server, Port, Sender,
// Mailbox, UserName and Password (both enciphered like the FTP values, both optional), CAFile.

#include "SysUtils.h"

#include <cstdint>
#include <optional>
#include <string>

namespace cb5 {

inline constexpr const char* SupportIniFilename = "Callbook5Support.ini";

// A missing support file or a missing/malformed value; the message says which, never a secret.
class ESupportSettingsError : public Exception {
public:
    using Exception::Exception;
};

struct TSupportSettings {
    // Enciphered as stored; decipher with DecryptValue(value, Key) when handing them over.
    std::string Server, UserName, Password;
    std::string Key;
    int32_t Port = 21;
    std::string NotificationHost;
    std::string WebPassword; // enciphered
    std::string SupportEmail;
    std::string CAFile;

    // Deciphers one value under Key; raises ESupportSettingsError (naming the key, not the value)
    // when the key is not 40 hex digits.
    std::string Decipher(const std::string& enciphered, const char* keyName) const;
};

// Where unexpected errors are mailed; the user name and password already deciphered.
struct TErrorReportSettings {
    std::string Server; // host, "smtp://host" (STARTTLS) or "smtps://host"
    int32_t Port = 0;   // 0: the scheme's usual port
    std::string Sender, Mailbox;
    std::string UserName, Password;
    std::string CAFile;
};

// Reads the file; raises ESupportSettingsError when it is missing or lacks the FTP values
// (and, with needNotification, the notification values).
TSupportSettings LoadSupportSettings(bool needNotification);

// Nothing when the file or its section "ErrorReports" is missing; raises ESupportSettingsError when
// the section is there but a value is missing, malformed or cannot be deciphered.
std::optional<TErrorReportSettings> LoadErrorReportSettings();

} // namespace cb5
