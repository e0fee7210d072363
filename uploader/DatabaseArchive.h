#pragma once
// What the archive build computes and writes, apart from the window: the archive's name, the list
// of files to pack and the archive itself.

#include "DateUtils.h"
#include "SysUtils.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace cb5 {

// The name with every character a file name cannot hold (\ / : * ? " < > | and control
// characters) and every character outside US-ASCII (the FTP name carries no other) replaced by
// one "_" each; blanks and the rest of printable ASCII stay. The name is UTF-8.
std::string ConfineToFileName(const std::string& AName);
// ANamePart + "_CB5DB" + "yyyy-mm-dd_hh-mm-ss" + ".zip".
std::string ArchiveFileName(const std::string& ANamePart, const TLocalTime& ATime);
// The program data folder + "Tarnwell Software" + "Sendvault", joined with the platform delimiter.
std::string ArchiveFolder();

struct TArchiveSources {
    std::string ConfigFolder;
    std::string DataFolder;
    std::string ProductFolder;
    std::string BackupFolder;
    std::vector<std::string> BackupNames;
};

// Full paths in packing order: the files directly in the configuration folder, then in the data
// folder (each folder's files by name; no sub-folders, no hidden files), the server's ini file in
// the product folder, then each chosen backup in list order. Paths are joined as plain text; what
// does not exist as a plain, visible file is left out.
std::vector<std::string> FilesToPack(const TArchiveSources& ASources);

// The name an entry is stored under: the path without its root (drive, share or leading "/"),
// with "/" between folders.
std::string StoredEntryName(const std::string& APath);

// Writes an archive of AFiles at AArchivePath: each file deflated (level 6), or stored when its first
// 64 KiB deflate by less than 3 %. Every entry is cut into blocks that AWorkers threads (0: one a core
// but one) deflate apart into one deflate stream, which libzip writes as it stands; the blocks do not
// depend on the number of workers, so neither does the archive. Only a bounded number of blocks is in
// memory at a time; APump runs on the calling thread at least every 50 ms, and only there. The
// archive is written under a short temporary name beside its target and renamed at the end, so a
// failure leaves no archive. Raises Exception with the reason on failure. An entry name met twice is
// stored once.
void WriteArchive(const std::string& AArchivePath, const std::vector<std::string>& AFiles,
                  const std::function<void()>& APump, unsigned AWorkers = 0);

// The size of the file at APath, -1 when there is no such file.
int64_t FileSizeOrMinusOne(const std::string& APath);

} // namespace cb5
