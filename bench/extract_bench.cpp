// Extracts a repaired archive into the temporary folder and routes its top-level files whole into
// the configuration or the data folder, as the install does, without a window; reports the time of
// each phase, the peak resident memory and the longest gaps between two pumps in each.
// Usage: fetchvault_extract_bench <archive> <temporary folder> <config folder> <data folder>
// CB5_BENCH_WORKERS sets the worker count (default: what the program chooses).

#include "Extraction.h"
#include "FileRouting.h"
#include "PumpWatch.h"
#include "SysUtils.h"

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s <archive> <temporary folder> <config folder> <data folder>\n",
                     argv[0]);
        return 2;
    }
    using Clock = TPumpWatch::Clock;
    auto seconds = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
    const char* workers = std::getenv("CB5_BENCH_WORKERS");
    TPumpWatch watch;
    auto pump = [&] { watch.Pump(); };

    const auto start = Clock::now();
    const cb5::TExtractResult result =
        cb5::ExtractArchive(argv[1], argv[2], pump, workers ? std::atoi(workers) : 0);
    if (result.Code != 0) {
        std::fprintf(stderr, "extraction failed: %s\n", result.ErrMessage.c_str());
        return 1;
    }
    watch.Finish();
    const auto extracted = Clock::now();
    const std::string extractGaps = watch.Text();
    long pumps = watch.Pumps();
    watch.Restart();

    size_t routed = 0;
    try {
        cb5::CreateFolderWithParents(argv[3]);
        cb5::CreateFolderWithParents(argv[4]);
        for (const std::string& file : cb5::ListTopLevelFiles(argv[2])) {
            const std::string folder = cb5::IsConfigurationFile(file) ? argv[3] : argv[4];
            cb5::ReplaceFileWhole(file, folder + "/" + cb5::LocalFileName(file), pump);
            pump();
            ++routed;
        }
    } catch (const cb5::Exception& e) {
        std::fprintf(stderr, "routing failed: %s\n", e.Message().c_str());
        return 1;
    }
    watch.Finish();
    const auto end = Clock::now();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("files %zu  extract %.2f s  route %.2f s  total %.2f s  peak RSS %ld KiB  pumps %ld\n"
                "extract: %s\nroute: %s\n",
                routed, seconds(extracted - start), seconds(end - extracted), seconds(end - start),
                usage.ru_maxrss, pumps + watch.Pumps(), extractGaps.c_str(), watch.Text().c_str());
    return 0;
}
