/*
 * Lists the backups in a folder: the folder is read once, sorted without regard to ASCII case, and
 * then filtered once per pattern through MatchesFilePattern.
 */
#include "BackupFiles.h"

#include "FileIO.h"
#include "SysUtils.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace cb5 {

static char FoldAscii(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

static bool Wildcard(const char* n, const char* p) {
    // Iterative match with one back-tracking point for the latest "*".
    const char* star = nullptr;
    // Where the name is taken up again after a mismatch; each retry lets the "*" swallow one more
    // character. With "*.backup", the name "a.b.backup" first fails after ".b" and then matches
    // from its second dot.
    const char* resume = nullptr;
    while (*n) {
        if (*p == '*') {
            star = p++;
            resume = n;
        } else if (*p == '?' || (*p && FoldAscii(*p) == FoldAscii(*n))) {
            ++p;
            ++n;
        } else if (star) {
            p = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    while (*p == '*')
        ++p;
    return *p == '\0';
}

bool MatchesFilePattern(const std::string& AName, const std::string& APattern) {
    if (Wildcard(AName.c_str(), APattern.c_str()))
        return true;
    // "DBConfig" has no dot, so for "DBConfig.*" it is compared with "DBConfig" alone.
    if (APattern.size() >= 2 && APattern.compare(APattern.size() - 2, 2, ".*") == 0 &&
        AName.find('.') == std::string::npos)
        return Wildcard(AName.c_str(), APattern.substr(0, APattern.size() - 2).c_str());
    return false;
}

static std::chrono::system_clock::time_point ToSystemTime(fs::file_time_type t) {
    return std::chrono::time_point_cast<std::chrono::system_clock::duration>(
        std::chrono::file_clock::to_sys(t));
}

std::vector<TBackupEntry> FindBackupEntries(const std::string& AFolder) {
    std::vector<TBackupEntry> all;
    std::error_code ec;
    const fs::path folder = ToPath(IncludeTrailingPathDelimiter(AFolder));
    // The error code forms do not throw for a file system error; one in mid-listing ends the loop
    // and keeps the entries read so far.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code timeError;
        const auto written = it->last_write_time(timeError);
        const std::u8string name = it->path().filename().u8string();
        // An unreadable time becomes the clock's epoch, and the entry is still listed.
        all.push_back({std::string(name.begin(), name.end()),
                       timeError ? std::chrono::system_clock::time_point{} : ToSystemTime(written)});
    }
    std::sort(all.begin(), all.end(), [](const TBackupEntry& a, const TBackupEntry& b) {
        return UpperCaseAscii(a.Name) < UpperCaseAscii(b.Name);
    });

    std::vector<TBackupEntry> result;
    for (const char* pattern : {"*.backup", "DBConfig.*"})
        for (const auto& entry : all)
            if (MatchesFilePattern(entry.Name, pattern))
                result.push_back(entry);
    return result;
}

} // namespace cb5
