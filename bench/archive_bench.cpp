// Writes the upload archive of a database without a window, packing what CompressDatabase packs
// (FilesToPack of the folders), and reports the time taken, the peak resident memory and the
// longest gaps between two pumps.
// Usage: sendvault_archive_bench <archive path> <config folder> <data folder> <product folder>
// CB5_BENCH_WORKERS sets the worker count (default: what the program chooses).

#include "DatabaseArchive.h"
#include "PumpWatch.h"

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s <archive path> <config folder> <data folder> <product folder>\n",
                     argv[0]);
        return 2;
    }
    const auto files = cb5::FilesToPack({argv[2], argv[3], argv[4], {}, {}});
    const char* workers = std::getenv("CB5_BENCH_WORKERS");
    // The program's archive names carry the second they were made in, so it never writes over an
    // archive; an earlier run's archive would have its blocks freed inside the timed build.
    std::remove(argv[1]);
    TPumpWatch watch;
    try {
        cb5::WriteArchive(
            argv[1], files, [&] { watch.Pump(); }, workers ? std::atoi(workers) : 0);
    } catch (const cb5::Exception& e) {
        std::fprintf(stderr, "archive build failed: %s\n", e.Message().c_str());
        return 1;
    }
    watch.Finish();
    const double seconds = std::chrono::duration<double>(TPumpWatch::Clock::now() - watch.Started()).count();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("files %zu  archive %lld bytes  %.2f s  peak RSS %ld KiB  pumps %ld  %s\n", files.size(),
                static_cast<long long>(cb5::FileSizeOrMinusOne(argv[1])), seconds, usage.ru_maxrss,
                watch.Pumps(), watch.Text().c_str());
    return 0;
}
