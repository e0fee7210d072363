// Runs the install's file work as the program does it, without a window: the downloaded archive lies
// in the temporary folder, is extracted there, every top-level file (the archive too) is routed
// whole over the existing files of the configuration or data folder, and the temporary folder is
// deleted. Reports the time of each phase, the peak resident memory and the longest gaps between
// two pumps in each.
// Usage: fetchvault_extract_bench <archive> <temporary folder> <config folder> <data folder>
// An archive outside the temporary folder is first copied into it, as the download leaves it.
// Server folders that lack a routed file get one first (a copy of the new file, flushed to disk),
// so that every copy replaces an existing file as on a real server; this set-up is timed apart.
// CB5_BENCH_WORKERS sets the worker count (default: what the program chooses).

#include "Extraction.h"
#include "FileIO.h"
#include "FileRouting.h"
#include "PumpWatch.h"
#include "SysUtils.h"

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string TargetOf(const std::string& AFile, const std::string& AConfig, const std::string& AData) {
    return (cb5::IsConfigurationFile(AFile) ? AConfig : AData) + "/" + cb5::LocalFileName(AFile);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s <archive> <temporary folder> <config folder> <data folder>\n",
                     argv[0]);
        return 2;
    }
    using Clock = TPumpWatch::Clock;
    auto seconds = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
    const std::string temp = argv[2], config = argv[3], data = argv[4];
    const char* workers = std::getenv("CB5_BENCH_WORKERS");

    auto setupStart = Clock::now();
    std::string archive = argv[1];
    std::error_code ec;
    fs::create_directories(cb5::ToPath(temp), ec);
    if (fs::path(archive).parent_path() != fs::path(temp)) {
        const std::string copy = temp + "/" + cb5::LocalFileName(archive);
        fs::copy_file(archive, copy, fs::copy_options::overwrite_existing, ec);
        if (ec) {
            std::fprintf(stderr, "cannot copy the archive: %s\n", ec.message().c_str());
            return 1;
        }
        archive = copy;
    }
    ::sync();
    Clock::duration setup = Clock::now() - setupStart;

    TPumpWatch watch;
    auto pump = [&] { watch.Pump(); };
    const auto start = Clock::now();
    const cb5::TExtractResult result =
        cb5::ExtractArchive(archive, temp, pump, workers ? std::atoi(workers) : 0);
    if (result.Code != 0) {
        std::fprintf(stderr, "extraction failed: %s\n", result.ErrMessage.c_str());
        return 1;
    }
    watch.Finish();
    const Clock::duration extracting = Clock::now() - start;
    const std::string extractGaps = watch.Text();
    long pumps = watch.Pumps();

    size_t routed = 0;
    Clock::duration routing{}, deleting{};
    std::string routeGaps, deleteGaps;
    try {
        setupStart = Clock::now();
        cb5::CreateFolderWithParents(config);
        cb5::CreateFolderWithParents(data);
        const std::vector<std::string> files = cb5::ListTopLevelFiles(temp);
        for (const std::string& file : files) {
            const std::string target = TargetOf(file, config, data);
            if (!fs::exists(cb5::ToPath(target)))
                cb5::ReplaceFileWhole(file, target, {});
        }
        ::sync();
        setup += Clock::now() - setupStart;

        watch.Restart();
        const auto routeStart = Clock::now();
        cb5::TReplacedFiles replaced;
        for (const std::string& file : files) {
            cb5::ReplaceFileWhole(file, TargetOf(file, config, data), pump, &replaced);
            pump();
            ++routed;
        }
        replaced.Finish(pump);
        watch.Finish();
        routing = Clock::now() - routeStart;
        routeGaps = watch.Text();
        pumps += watch.Pumps();

        watch.Restart();
        const auto deleteStart = Clock::now();
        ec = cb5::RemoveFolderTree(temp, pump);
        watch.Finish();
        deleting = Clock::now() - deleteStart;
        deleteGaps = watch.Text();
        pumps += watch.Pumps();
        if (ec) {
            std::fprintf(stderr, "delete failed: %s\n", ec.message().c_str());
            return 1;
        }
    } catch (const cb5::Exception& e) {
        std::fprintf(stderr, "routing failed: %s\n", e.Message().c_str());
        return 1;
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("files %zu  extract %.2f s  route %.2f s  delete %.2f s  total %.2f s  set-up %.2f s  "
                "peak RSS %ld KiB  pumps %ld\nextract: %s\nroute: %s\ndelete: %s\n",
                routed, seconds(extracting), seconds(routing), seconds(deleting),
                seconds(extracting + routing + deleting), seconds(setup), usage.ru_maxrss, pumps,
                extractGaps.c_str(), routeGaps.c_str(), deleteGaps.c_str());
    return 0;
}
