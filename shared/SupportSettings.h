#pragma once
// The connection settings of "Callbook5Support.ini" in the product folder, read by both programs.
// Section "FTP": Server, UserName, Password (enciphered), Key (40 hex digits), Port (default 21).
// Section "Notification": Host, WebPassword (enciphered), SupportEmail, CAFile (optional).

#include "SysUtils.h"

#include <cstdint>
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

// Reads the file; raises ESupportSettingsError when it is missing or lacks the FTP values
// (and, with needNotification, the notification values).
TSupportSettings LoadSupportSettings(bool needNotification);

} // namespace cb5
