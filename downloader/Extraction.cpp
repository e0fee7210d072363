/*
 * Unpacks a zip archive in stages that must keep their order. The calling thread opens the
 * archive, checks the name of each entry and closes it again. It then creates the folders and
 * builds a list with one job per target path. Worker threads stream the jobs to disk through
 * TReplacingFile, so a failed entry leaves no half-written target. Failures travel as
 * TExtractResult values, and exceptions from the file code are turned into such results here.
 */
#include "Extraction.h"

#include "FileRouting.h"
#include "SysUtils.h"
#include "Workers.h"

#include <zip.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace cb5 {

namespace {

constexpr size_t BufferSize = 64 * 1024;
constexpr uint32_t UnixTypeMask = 0170000;
constexpr uint32_t UnixSymlink = 0120000;

struct TEntry {
    zip_uint64_t Index = 0;
    std::vector<std::string> Parts; // folder names, then the file name
    bool IsFolder = false;
};

// Splits at both separators on every platform and keeps empty parts: "a//b/" gives "a", "", "b",
// "". CheckEntry drops the empty ones.
std::vector<std::string> SplitName(const std::string& AName) {
    std::vector<std::string> parts;
    std::string part;
    for (char c : AName) {
        if (c == '/' || c == '\\') {
            parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    parts.push_back(part);
    return parts;
}

// Empty text when the entry is safe, else why it is refused.
std::string CheckEntry(zip_t* AZip, zip_uint64_t AIndex, const std::string& AName, TEntry& AEntry) {
    if (AName.empty())
        return "An entry has no name.";
    if (AName[0] == '/' || AName[0] == '\\')
        return "The entry \"" + AName + "\" has an absolute path.";
    if (AName.size() >= 2 && AName[1] == ':' &&
        ((AName[0] >= 'A' && AName[0] <= 'Z') || (AName[0] >= 'a' && AName[0] <= 'z')))
        return "The entry \"" + AName + "\" names a drive.";
    // For entries made on Unix, the upper 16 bits of the attributes hold the file mode. A link has
    // mode 0120777, for example, and masking that with UnixTypeMask leaves 0120000, which equals
    // UnixSymlink.
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(AZip, AIndex, 0, &opsys, &attributes) == 0 &&
        opsys == ZIP_OPSYS_UNIX && ((attributes >> 16) & UnixTypeMask) == UnixSymlink)
        return "The entry \"" + AName + "\" is a symbolic link.";

    AEntry.Index = AIndex;
    AEntry.IsFolder = AName.back() == '/' || AName.back() == '\\';
    // Any ".." part refuses the entry, even in "a/../b", which would stay inside the folder. Empty
    // and "." parts are dropped, so "docs/./a.txt" is stored as "docs", "a.txt".
    for (const std::string& part : SplitName(AName)) {
        if (part == "..")
            return "The entry \"" + AName + "\" leads out of the folder.";
        if (!part.empty() && part != ".")
            AEntry.Parts.push_back(part);
    }
    // ExtractArchive relies on this: a file entry has at least one part, so its Parts.size() - 1
    // cannot wrap around.
    if (AEntry.Parts.empty() && !AEntry.IsFolder)
        return "The entry \"" + AName + "\" has no file name.";
    return {};
}

// Joins only the first ACount parts. One less than all of them gives a file's folder, and 0 gives
// ABaseDir itself.
std::string JoinUnder(const std::string& ABaseDir, const std::vector<std::string>& AParts, size_t ACount) {
    std::string path = ABaseDir;
    for (size_t i = 0; i < ACount; ++i)
        path += PathDelim + AParts[i];
    return path;
}

// The null check matters for the shared_ptr in the workers, which calls its deleter even when
// zip_open returned null. zip_discard closes the archive without writing anything back.
struct TZipCloser {
    void operator()(zip_t* z) const {
        if (z)
            zip_discard(z);
    }
};
struct TZipFileCloser {
    void operator()(zip_file_t* f) const { zip_fclose(f); }
};

std::string OpenFailure(const std::string& AArchive, int AError) {
    zip_error_t error;
    zip_error_init_with_code(&error, AError);
    // The text from zip_error_strerror belongs to the error object, so it is copied before
    // zip_error_fini releases it.
    std::string text = "Cannot open archive \"" + AArchive + "\". " + zip_error_strerror(&error);
    zip_error_fini(&error);
    return text;
}

// A temporary file's name is drawn from a generator that is not safe to share between threads.
std::mutex CreateMutex;

TExtractResult WriteEntry(zip_t* AZip, zip_uint64_t AIndex, const std::string& ATarget,
                          std::vector<char>& ABuffer) {
    std::unique_ptr<zip_file_t, TZipFileCloser> source(zip_fopen_index(AZip, AIndex, 0));
    if (!source)
        return {exRead, "Cannot read \"" + ATarget + "\" from the archive. " + zip_strerror(AZip)};
    try {
        // The lock covers only the constructor, where the temporary name is drawn; the copying
        // below runs in parallel. If the constructor throws, the lock is released by unwinding.
        std::unique_lock lock(CreateMutex);
        // Not durable: no sync to disk is made for extracted files. Each return before Commit lets
        // the destructor remove the temporary file, and the target stays as it was.
        TReplacingFile file(ATarget, false);
        lock.unlock();
        for (;;) {
            const zip_int64_t got = zip_fread(source.get(), ABuffer.data(), ABuffer.size());
            if (got < 0)
                return {exRead, "Cannot read \"" + ATarget + "\" from the archive. " +
                                    zip_error_strerror(zip_file_get_error(source.get()))};
            if (got == 0)
                break;
            file.Write(ABuffer.data(), static_cast<size_t>(got));
        }
        file.Commit();
    } catch (const Exception& e) {
        return {exWrite, e.Message()};
    }
    return {};
}

struct TFileJob {
    zip_uint64_t Index;
    std::string Target;
    TExtractResult Result;
};

} // namespace

TExtractResult ExtractArchive(const std::string& AArchive, const std::string& ABaseDir,
                              const std::function<void()>& APump, unsigned AWorkers) {
    TPumpThrottle pump(APump);

    int openError = 0;
    // The stricter consistency check is made once here; the workers open the same archive without
    // it.
    std::unique_ptr<zip_t, TZipCloser> zip(
        zip_open(AArchive.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &openError));
    if (!zip)
        return {exOpen, OpenFailure(AArchive, openError)};

    const zip_int64_t count = zip_get_num_entries(zip.get(), 0);
    if (count <= 0)
        return {exEmpty, "The archive \"" + AArchive + "\" holds no files."};

    std::vector<TEntry> entries;
    entries.reserve(static_cast<size_t>(count));
    for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
        // A null name becomes an empty one, which CheckEntry refuses.
        const char* name = zip_get_name(zip.get(), i, ZIP_FL_ENC_GUESS);
        TEntry entry;
        const std::string refusal = CheckEntry(zip.get(), i, name ? name : "", entry);
        if (!refusal.empty())
            return {exUnsafe, refusal};
        entries.push_back(std::move(entry));
    }
    // The names have been copied into the entries, and the workers open handles of their own.
    zip.reset();

    // Folders first, in archive order, so the workers only write files. A name met twice is written
    // once, from its last entry, as writing them in turn would leave it.
    std::vector<TFileJob> jobs;
    // Maps a target path to its position in jobs. If entries 0, 1 and 2 are "a.txt", "b.txt" and
    // "./a.txt", the third finds the first job and changes its Index from 0 to 2, so two jobs
    // remain.
    std::map<std::string, size_t> jobOf;
    for (const TEntry& entry : entries) {
        const size_t folderParts = entry.IsFolder ? entry.Parts.size() : entry.Parts.size() - 1;
        try {
            CreateFolderWithParents(JoinUnder(ABaseDir, entry.Parts, folderParts));
        } catch (const Exception& e) {
            return {exWrite, e.Message()};
        }
        pump.Tick();
        if (entry.IsFolder)
            continue;
        std::string target = JoinUnder(ABaseDir, entry.Parts, entry.Parts.size());
        const auto [at, added] = jobOf.emplace(target, jobs.size());
        if (added)
            jobs.push_back({entry.Index, std::move(target), {}});
        else
            jobs[at->second].Index = entry.Index;
    }
    // An archive holding only folders is a success, as they have all been created by now.
    if (jobs.empty())
        return {};

    // Each worker reads with its own handle on the archive and one buffer; the calling thread pumps.
    RunOnWorkers(
        jobs.size(), AWorkers,
        [&] {
            int openError = 0;
            std::shared_ptr<zip_t> zip(zip_open(AArchive.c_str(), ZIP_RDONLY, &openError), TZipCloser());
            auto buffer = std::make_shared<std::vector<char>>(BufferSize);
            // The handle and buffer are shared with the work item, so they live as long as it
            // does. openError is copied because the local variable is gone when the item runs.
            // Each call writes only the result in its own slot, and jobs must not be resized while
            // the workers run.
            return TWorkItem([&jobs, &AArchive, zip, buffer, openError](size_t i) {
                TFileJob& job = jobs[i];
                job.Result = zip ? WriteEntry(zip.get(), job.Index, job.Target, *buffer)
                                 : TExtractResult{exOpen, OpenFailure(AArchive, openError)};
                return job.Result.Code == 0;
            });
        },
        APump);
    // The list is searched in job order, so the reported failure does not depend on which worker
    // failed first.
    for (const TFileJob& job : jobs)
        if (job.Result.Code != 0)
            return job.Result;
    return {};
}

} // namespace cb5
