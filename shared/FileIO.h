#pragma once
// Whole-file reads and writes and single appends with the class library's file errors.
// Paths are UTF-8 text; they become std::filesystem::path only here.

#include <filesystem>
#include <string>

namespace cb5 {

std::filesystem::path ToPath(const std::string& utf8);

// False when the file does not exist; raises EFOpenError when it exists but cannot be read.
// On Windows the file is opened denying other writers, so a file held open for writing fails.
bool ReadWholeFile(const std::string& path, std::string& bytes);
// Creates or replaces the file; raises EFCreateError.
void WriteWholeFile(const std::string& path, const std::string& bytes);
// Appends with one write to an existing file (shared for reading and writing) or creates it;
// raises EFOpenError or EFCreateError. On POSIX the file is opened with O_APPEND so that two
// processes appending at once never overwrite each other.
void AppendToFile(const std::string& path, const std::string& bytes);
// Creates the folder with all missing parents; the outcome is not reported.
void ForceDirectories(const std::string& path);

} // namespace cb5
