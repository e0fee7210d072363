#pragma once
// Whole-file reads and writes and single appends with the class library's file errors.
// Paths are UTF-8 text; they become std::filesystem::path only here.

#include <filesystem>
#include <string>

namespace cb5 {

std::filesystem::path ToPath(const std::string& utf8);

// False when the file cannot be found, for whatever reason (missing, a plain file or a loop on its
// path, a folder that cannot be searched, a name too long); raises EFOpenError when it exists but
// cannot be read. On Windows the file is opened denying other writers, so a file held open for
// writing fails.
bool ReadWholeFile(const std::string& path, std::string& bytes);

// A new content for a file, written under a short temporary name in the file's folder and renamed
// over the file by Commit after a flush to disk, so that a failure at any point leaves the old file
// whole. The old file's mode (on POSIX also its owner, where permitted) is kept, and a link is
// followed to the file it names; on POSIX a device or a pipe is written to in place. Every failure raises
// EFCreateError naming the file; a replacement destroyed without a successful Commit removes its temporary
// file.
class TFileReplacement {
public:
    explicit TFileReplacement(const std::string& path);
    ~TFileReplacement();
    TFileReplacement(const TFileReplacement&) = delete;
    TFileReplacement& operator=(const TFileReplacement&) = delete;

    void Write(const char* data, size_t count);
    void Commit();

private:
    [[noreturn]] void Fail(const std::string& reason);

    std::string FPath;   // as the caller named it, for the messages
    std::string FTarget; // the file the rename replaces
    std::string FTempPath;
#ifdef _WIN32
    void* FHandle = nullptr;
#else
    int FFd = -1;
#endif
};

// Creates or replaces the file whole through a TFileReplacement; raises EFCreateError.
void WriteWholeFile(const std::string& path, const std::string& bytes);
// Appends with one write to an existing file (shared for reading and writing) or creates it;
// raises EFOpenError or EFCreateError. On POSIX the file is opened with O_APPEND so that two
// processes appending at once never overwrite each other.
void AppendToFile(const std::string& path, const std::string& bytes);
// Creates the folder with all missing parents; the outcome is not reported.
void ForceDirectories(const std::string& path);

} // namespace cb5
