#pragma once
// TActivityLog: one text line an entry, one file a day, in a sub-folder of the product folder.

#include "DateUtils.h"

#include <string>

namespace cb5 {

class TActivityLog {
public:
    // ALogFolder: sub-folder of the product folder (created when missing);
    // ALogFilenamePrefix: start of every file name. Clock: the local time source (tests set it).
    TActivityLog(const std::string& ALogFolder, const std::string& ALogFilenamePrefix,
                 TClock Clock = LocalNow);
    ~TActivityLog() = default;
    TActivityLog(const TActivityLog&) = delete;
    TActivityLog& operator=(const TActivityLog&) = delete;

    void AddLogEntry(const std::string& S);     // "Info", gated by Active
    void AddErrorEntry(const std::string& S);   // "Error", gated by ErrorLogging
    void AddWarningEntry(const std::string& S); // "Warning", gated by Active
    void AddDebugEntry(const std::string& S);   // "Debug", gated by Active
    void AddMemoryUsage();
    void AddSystemInformation();

    bool Active = false;
    bool ErrorLogging = true;
    std::string LogBanner;

    // Path of the file the next entry of the current date goes to.
    std::string LogFilePath() const;
    const std::string& LogFolder() const { return FLogFolder; }

private:
    void CheckLogDate();
    void CreateLogger();
    void WriteEntry(const std::string& level, const std::string& text);

    bool FBusy = false;
    TLocalTime FLogDate{};
    bool FHasLogger = false;
    std::string FLogFilenamePrefix;
    std::string FLogFolder;
    std::string FLogFilePath;
    TClock FClock;
};

} // namespace cb5
