#pragma once
// The entries of the backups folder that the backup dialog lists.

#include <chrono>
#include <string>
#include <vector>

namespace cb5 {

struct TBackupEntry {
    std::string Name;                                // without folder
    std::chrono::system_clock::time_point LastWrite; // last-write time
};

// Windows-style wildcard match ("*", "?"), ASCII letter case ignored; a pattern ending in ".*"
// also matches a name without extension, as the Windows search does.
bool MatchesFilePattern(const std::string& AName, const std::string& APattern);

// Every entry of AFolder (files and folders, hidden ones included) matching "*.backup", then every
// one matching "DBConfig.*"; an entry fitting both is listed twice. Within a pattern the entries come
// by name. A missing or unreadable folder gives nothing.
std::vector<TBackupEntry> FindBackupEntries(const std::string& AFolder);

} // namespace cb5
