#include "SupportSettings.h"

#include "Callbook5IniSettings.h"
#include "CommonMethods.h"
#include "FileIO.h"
#include "FormatSettings.h"

#include <filesystem>

namespace cb5 {

namespace {

bool IsKeyText(const std::string& key) {
    if (key.size() != 40)
        return false;
    for (char c : key)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return false;
    return true;
}

[[noreturn]] void Fail(const std::string& path, const std::string& what) {
    throw ESupportSettingsError("The support settings file \"" + path + "\" " + what);
}

// The empty default makes an absent key and an empty value the same failure. The message names
// section and key only.
std::string Required(TIniSettings& ini, const char* section, const char* key) {
    std::string value = ini.ReadString(section, key, "");
    if (value.empty())
        Fail(ini.Path(), std::string("has no value for \"") + key + "\" in section [" + section + "].");
    return value;
}

int32_t ReadPort(TIniSettings& ini, const char* section) {
    const std::string port = ini.ReadString(section, "Port", "");
    if (port.empty())
        return 0;
    int32_t value = 0;
    if (!TryStrToInt(port, value) || value < 1 || value > 65535)
        Fail(ini.Path(), std::string("has a \"Port\" in section [") + section +
                             "] that is not a port number (1 to 65535).");
    return value;
}

} // namespace

std::string TSupportSettings::Decipher(const std::string& enciphered, const char* keyName) const {
    // The fields are public and a default-built struct has an empty Key, so the check made while
    // loading is repeated here.
    if (!IsKeyText(Key))
        throw ESupportSettingsError(std::string("Cannot decipher \"") + keyName +
                                    "\": the \"Key\" setting in \"" + SupportIniFilename +
                                    "\" is not 40 hexadecimal digits.");
    return DecryptValue(enciphered, Key);
}

TSupportSettings LoadSupportSettings(bool needNotification) {
    TIniSettings ini(SupportIniFilename);
    std::error_code ec;
    if (!std::filesystem::is_regular_file(ToPath(ini.Path()), ec))
        Fail(ini.Path(), "is missing.");
    TSupportSettings s;
    try {
        s.Server = Required(ini, "FTP", "Server");
        s.UserName = Required(ini, "FTP", "UserName");
        s.Password = Required(ini, "FTP", "Password");
        s.Key = Required(ini, "FTP", "Key");
        if (!IsKeyText(s.Key))
            Fail(ini.Path(), "has a \"Key\" in section [FTP] that is not 40 hexadecimal digits.");
        if (const int32_t port = ReadPort(ini, "FTP"))
            s.Port = port;
        if (needNotification) {
            s.NotificationHost = Required(ini, "Notification", "Host");
            s.WebPassword = Required(ini, "Notification", "WebPassword");
            s.SupportEmail = Required(ini, "Notification", "SupportEmail");
        } else {
            s.NotificationHost = ini.ReadString("Notification", "Host", "");
            s.WebPassword = ini.ReadString("Notification", "WebPassword", "");
            s.SupportEmail = ini.ReadString("Notification", "SupportEmail", "");
        }
        s.CAFile = ini.ReadString("Notification", "CAFile", "");
    } catch (const EFOpenError& e) {
        throw ESupportSettingsError(e.Message());
    }
    return s;
}

} // namespace cb5

namespace cb5 {

std::optional<TErrorReportSettings> LoadErrorReportSettings() {
    constexpr const char* section = "ErrorReports";
    TIniSettings ini(SupportIniFilename);
    std::error_code ec;
    if (!std::filesystem::is_regular_file(ToPath(ini.Path()), ec))
        return std::nullopt;
    try {
        if (!ini.SectionExists(section))
            return std::nullopt;
        TErrorReportSettings s;
        s.Server = Required(ini, section, "Server");
        s.Port = ReadPort(ini, section);
        s.Sender = Required(ini, section, "Sender");
        s.Mailbox = Required(ini, section, "Mailbox");
        s.CAFile = ini.ReadString(section, "CAFile", "");
        const std::string userName = ini.ReadString(section, "UserName", "");
        const std::string password = ini.ReadString(section, "Password", "");
        if (userName.empty() != password.empty())
            Fail(ini.Path(), "has only one of \"UserName\" and \"Password\" in section [ErrorReports].");
        if (!userName.empty()) {
            TSupportSettings keyHolder;
            keyHolder.Key = ini.ReadString("FTP", "Key", "");
            try {
                s.UserName = keyHolder.Decipher(userName, "UserName");
                s.Password = keyHolder.Decipher(password, "Password");
            } catch (const EConvertError&) {
                // Its message quotes part of the key.
                Fail(ini.Path(), "has a value in section [ErrorReports] that could not be deciphered.");
            }
        }
        return s;
    } catch (const EFOpenError& e) {
        throw ESupportSettingsError(e.Message());
    }
}

} // namespace cb5
