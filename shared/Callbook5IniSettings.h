#pragma once
// TIniSettings: a settings store over one ini file in the product folder.
// The file is read whole at the first operation and rewritten whole after every change.

#include "DateUtils.h"

#include <cstdint>
#include <memory>
#include <string>

namespace cb5 {

class TIniFile; // the in-memory ini file behind the store

class TIniSettings {
public:
    // IniFilename: plain file name with extension; the file lies in the product folder,
    // which is created when missing.
    explicit TIniSettings(const std::string& IniFilename);
    ~TIniSettings();
    TIniSettings(const TIniSettings&) = delete;
    TIniSettings& operator=(const TIniSettings&) = delete;

    bool ReadBool(const std::string& Section, const std::string& KeyName, bool DefaultValue);
    void WriteBool(const std::string& Section, const std::string& KeyName, bool KeyValue);
    TDateTime ReadDate(const std::string& Section, const std::string& KeyName, TDateTime DefaultValue);
    void WriteDate(const std::string& Section, const std::string& KeyName, TDateTime KeyValue);
    TDateTime ReadDateTime(const std::string& Section, const std::string& KeyName, TDateTime DefaultValue);
    void WriteDateTime(const std::string& Section, const std::string& KeyName, TDateTime KeyValue);
    double ReadFloat(const std::string& Section, const std::string& KeyName, double DefaultValue);
    void WriteFloat(const std::string& Section, const std::string& KeyName, double KeyValue);
    int32_t ReadInteger(const std::string& Section, const std::string& KeyName, int32_t DefaultValue);
    void WriteInteger(const std::string& Section, const std::string& KeyName, int32_t KeyValue);
    std::string ReadString(const std::string& Section, const std::string& KeyName,
                           const std::string& DefaultValue);
    void WriteString(const std::string& Section, const std::string& KeyName, const std::string& KeyValue);
    TDateTime ReadTime(const std::string& Section, const std::string& KeyName, TDateTime DefaultValue);
    void WriteTime(const std::string& Section, const std::string& KeyName, TDateTime KeyValue);
    void DeleteKey(const std::string& Section, const std::string& Name);
    void EraseSection(const std::string& ASection);
    bool SectionExists(const std::string& Section);
    bool ValueExists(const std::string& Section, const std::string& Name);

    // Full path of the ini file.
    const std::string& Path() const { return FPath; }

private:
    std::string FPath;
    std::unique_ptr<TIniFile> FIniFile;
};

} // namespace cb5
