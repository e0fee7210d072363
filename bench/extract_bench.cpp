// Extracts a repaired archive into a folder and copies its top-level files whole into another,
// without a window, and reports the time taken, the peak resident memory and the longest gap
// between two pumps (the window must be pumped at least every 50 ms).
// Usage: fetchvault_extract_bench <archive> <extraction folder> <destination folder>

#include "Extraction.h"
#include "FileRouting.h"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <archive> <extraction folder> <destination folder>\n", argv[0]);
        return 2;
    }
    using Clock = std::chrono::steady_clock;
    auto last = Clock::now();
    Clock::duration longest{};
    long pumps = 0;
    auto pump = [&] {
        const auto now = Clock::now();
        longest = std::max(longest, now - last);
        last = now;
        ++pumps;
    };

    const auto start = Clock::now();
    const cb5::TExtractResult result = cb5::ExtractArchive(argv[1], argv[2], pump);
    if (result.Code != 0) {
        std::fprintf(stderr, "extraction failed: %s\n", result.ErrMessage.c_str());
        return 1;
    }
    const double extractSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    const double extractGap =
        std::chrono::duration<double, std::milli>(std::max(longest, Clock::now() - last)).count();
    cb5::CreateFolderWithParents(argv[3]);
    const auto files = cb5::ListTopLevelFiles(argv[2]);
    for (const std::string& file : files) {
        cb5::ReplaceFileWhole(file, std::string(argv[3]) + "/" + cb5::LocalFileName(file), pump);
        pump();
    }
    longest = std::max(longest, Clock::now() - last);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("files %zu  extract %.2f s (longest gap %.1f ms)  total %.2f s  peak RSS %ld KiB  pumps %ld  "
                "longest gap %.1f ms\n",
                files.size(), extractSeconds, extractGap, seconds, usage.ru_maxrss, pumps,
                std::chrono::duration<double, std::milli>(longest).count());
    return 0;
}
