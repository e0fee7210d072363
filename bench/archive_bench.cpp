// Writes the upload archive of a database without a window, packing what CompressDatabase packs
// (FilesToPack of the folders), and reports the time taken, the peak resident memory and the
// longest gap between two pumps.
// Usage: sendvault_archive_bench <archive path> <config folder> <data folder> <product folder>

#include "DatabaseArchive.h"

#include <sys/resource.h>

#include <chrono>
#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s <archive path> <config folder> <data folder> <product folder>\n",
                     argv[0]);
        return 2;
    }
    const auto files = cb5::FilesToPack({argv[2], argv[3], argv[4], {}, {}});
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    auto last = start;
    Clock::duration longest{}, longestAt{};
    long pumps = 0;
    auto pump = [&] {
        const auto now = Clock::now();
        if (now - last > longest) {
            longest = now - last;
            longestAt = last - start;
        }
        last = now;
        ++pumps;
    };
    try {
        cb5::WriteArchive(argv[1], files, pump);
    } catch (const cb5::Exception& e) {
        std::fprintf(stderr, "archive build failed: %s\n", e.Message().c_str());
        return 1;
    }
    pump();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("files %zu  archive %lld bytes  %.2f s  peak RSS %ld KiB  pumps %ld  longest gap %.1f ms "
                "(from %.2f s)\n",
                files.size(), static_cast<long long>(cb5::FileSizeOrMinusOne(argv[1])), seconds,
                usage.ru_maxrss, pumps - 1, std::chrono::duration<double, std::milli>(longest).count(),
                std::chrono::duration<double>(longestAt).count());
    return 0;
}
