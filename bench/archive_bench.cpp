// Writes the upload archive of a folder without a window and reports the time taken, the peak
// resident memory and the longest gap between two pumps (the window must be pumped at least
// every 50 ms). Usage: sendvault_archive_bench <source folder> <archive path>

#include "DatabaseArchive.h"

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <source folder> <archive path>\n", argv[0]);
        return 2;
    }
    const auto files = cb5::FilesToPack({argv[1], argv[1], argv[1], argv[1], {}});
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    auto last = start;
    Clock::duration longest{}, longestAt{};
    long pumps = 0;
    cb5::WriteArchive(argv[2], files, [&] {
        const auto now = Clock::now();
        if (now - last > longest) {
            longest = now - last;
            longestAt = last - start;
        }
        last = now;
        ++pumps;
    });
    if (Clock::now() - last > longest) {
        longest = Clock::now() - last;
        longestAt = last - start;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("files %zu  archive %lld bytes  %.2f s  peak RSS %ld KiB  pumps %ld  longest gap %.1f ms "
                "(from %.2f s)\n",
                files.size(), static_cast<long long>(cb5::FileSizeOrMinusOne(argv[2])), seconds,
                usage.ru_maxrss, pumps, std::chrono::duration<double, std::milli>(longest).count(),
                std::chrono::duration<double>(longestAt).count());
    return 0;
}
