#pragma once
// Unpacking the repaired archive into the temporary folder, apart from the window.

#include <functional>
#include <string>

namespace cb5 {

// The outcome of an extraction: Code 0 on success, else ErrMessage says what failed.
struct TExtractResult {
    int Code = 0;
    std::string ErrMessage;
};

enum TExtractError : int {
    exOpen = 1,   // archive missing or unreadable
    exEmpty = 2,  // no entries
    exUnsafe = 3, // an entry would land outside the folder, or is a link
    exRead = 4,   // an entry cannot be read (damaged data)
    exWrite = 5,  // a file or folder cannot be written
};

// Extracts every entry of AArchive under ABaseDir with its stored folder names ("/" and "\" both
// separate them), creating folders and overwriting files. Every entry is checked first, so an
// archive with an unsafe entry writes nothing at all. Files are written by AWorkers threads (0: one a
// core, never more than the files), all reading the archive through the one descriptor opened at the
// start, so what they write meanwhile (even an entry of the archive's own name) never changes what
// they read: the result is that of extracting the entries one by one in archive order. When any
// entry fails, the extraction fails with the first failing entry's result. Entries are streamed,
// never held whole; APump runs on the calling thread at least every 50 ms, and only there.
TExtractResult ExtractArchive(const std::string& AArchive, const std::string& ABaseDir,
                              const std::function<void()>& APump, unsigned AWorkers = 0);

} // namespace cb5
