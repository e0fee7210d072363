/*
 * Unpacks a zip archive into a folder in two stages. The calling thread first checks each entry's
 * name, creates the folders and builds a list of jobs with one job per target path; workers then
 * write the files, each with its own zip reader and buffers. A job goes through WriteEntry to
 * InflateEntry or CopyEntry, and both pass their bytes to a TEntryWriter, whose Commit comes only
 * after the data has proved complete. The readers borrow the descriptor of one TArchiveFile, which
 * must outlive them. Failures travel as TExtractResult values, and a cb5 exception thrown while
 * writing becomes exWrite.
 */
#include "Extraction.h"

#include "FileRouting.h"
#include "SysUtils.h"
#include "Workers.h"

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace cb5 {

namespace {

constexpr size_t InputSize = 128 * 1024;
// Also sets when a writing thread pays: an entry of more than two such buffers (over 1 MiB) gets
// one.
constexpr size_t OutputSize = 512 * 1024;
// The file type bits of a Unix mode: 0120777 & 0170000 gives 0120000, a symbolic link.
constexpr uint32_t UnixTypeMask = 0170000;
constexpr uint32_t UnixSymlink = 0120000;

// An entry that passed CheckEntry. Parts then holds no empty, "." or ".." part, and is empty only
// for a folder entry such as "./", which stands for the base folder itself.
struct TEntry {
    zip_uint64_t Index = 0;
    std::vector<std::string> Parts; // folder names, then the file name
    bool IsFolder = false;
};

// Gives at least one part and keeps empty ones: "a//b\c" gives "a", "", "b", "c", and "a/" gives
// "a", "". CheckEntry drops the empty parts.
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
    // Must come first: the checks below read the first and last character.
    if (AName.empty())
        return "An entry has no name.";
    if (AName[0] == '/' || AName[0] == '\\')
        return "The entry \"" + AName + "\" has an absolute path.";
    if (AName.size() >= 2 && AName[1] == ':' &&
        ((AName[0] >= 'A' && AName[0] <= 'Z') || (AName[0] >= 'a' && AName[0] <= 'z')))
        return "The entry \"" + AName + "\" names a drive.";
    // When the attributes cannot be read, the entry is not taken for a link.
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    // An entry made on Unix keeps its file mode in the upper 16 bits of the external attributes.
    if (zip_file_get_external_attributes(AZip, AIndex, 0, &opsys, &attributes) == 0 &&
        opsys == ZIP_OPSYS_UNIX && ((attributes >> 16) & UnixTypeMask) == UnixSymlink)
        return "The entry \"" + AName + "\" is a symbolic link.";

    // From here AEntry is filled in, but it may be used only if the returned text is empty: a
    // later part can still refuse the entry.
    AEntry.Index = AIndex;
    AEntry.IsFolder = AName.back() == '/' || AName.back() == '\\';
    for (const std::string& part : SplitName(AName)) {
        // Refused wherever it stands, so "a/../b" fails too although it would end inside the
        // folder.
        if (part == "..")
            return "The entry \"" + AName + "\" leads out of the folder.";
        if (!part.empty() && part != ".")
            AEntry.Parts.push_back(part);
    }
    // Refuses a name such as ".". A file entry therefore has at least one part, and ExtractArchive
    // relies on that when it subtracts one from the count.
    if (AEntry.Parts.empty() && !AEntry.IsFolder)
        return "The entry \"" + AName + "\" has no file name.";
    return {};
}

// Joins the first ACount parts, which must not exceed AParts.size(); with 0 the result is the base
// folder itself.
std::string JoinUnder(const std::string& ABaseDir, const std::vector<std::string>& AParts, size_t ACount) {
    std::string path = ABaseDir;
    for (size_t i = 0; i < ACount; ++i)
        path += PathDelim + AParts[i];
    return path;
}

// The archive as it was when the extraction began: one descriptor that every reader shares, read
// with pread. Entries are written into the archive's own folder, and one may carry the archive's
// own name; opening the path again could then read the extracted entry instead.
class TArchiveFile {
public:
    // Reports failure through IsOpen and Error instead of throwing. Only a regular file is
    // accepted, since readers need a fixed size and reads at any offset.
    explicit TArchiveFile(const std::string& APath) {
        FFd = ::open(APath.c_str(), O_RDONLY | O_CLOEXEC);
        if (FFd < 0) {
            FError = errno;
            return;
        }
        // Zeroed so that after a failed fstat the S_ISDIR test below is false and fstat's own
        // errno is reported.
        struct stat st {};
        if (::fstat(FFd, &st) == 0 && S_ISREG(st.st_mode)) {
            FSize = static_cast<zip_uint64_t>(st.st_size);
            return;
        }
        // Taken before close, which may change errno.
        FError = S_ISDIR(st.st_mode) ? EISDIR : (errno ? errno : EINVAL);
        ::close(FFd);
        FFd = -1;
    }
    ~TArchiveFile() {
        if (FFd >= 0)
            ::close(FFd);
    }
    // A copy would close the same descriptor twice.
    TArchiveFile(const TArchiveFile&) = delete;
    TArchiveFile& operator=(const TArchiveFile&) = delete;

    bool IsOpen() const { return FFd >= 0; }
    int Error() const { return FError; }
    int Fd() const { return FFd; }
    zip_uint64_t Size() const { return FSize; }

private:
    int FFd = -1;
    int FError = 0;
    zip_uint64_t FSize = 0;
};

// One reader's position on the shared descriptor.
struct TSourceState {
    int Fd;
    zip_uint64_t Size;
    // Kept here because pread leaves the descriptor's own position alone, so readers on several
    // threads do not disturb each other.
    zip_uint64_t Offset = 0;
    zip_error_t Error;
};

// libzip calls this from C: it never throws, it reports through the source's error.
zip_int64_t ReadShared(void* AState, void* AData, zip_uint64_t ALength, zip_source_cmd_t ACommand) noexcept {
    auto* state = static_cast<TSourceState*>(AState);
    switch (ACommand) {
    case ZIP_SOURCE_OPEN:
        state->Offset = 0;
        return 0;
    case ZIP_SOURCE_READ: {
        // Guarded because the unsigned subtraction would wrap. With Size 100000 and Offset 98304,
        // a request for 8192 bytes is cut to 1696.
        const zip_uint64_t left = state->Offset < state->Size ? state->Size - state->Offset : 0;
        const size_t want = static_cast<size_t>(std::min<zip_uint64_t>(ALength, left));
        size_t done = 0;
        // pread may return less than asked, so it is repeated until the request is filled.
        while (done < want) {
            const ssize_t got = ::pread(state->Fd, static_cast<char*>(AData) + done, want - done,
                                        static_cast<off_t>(state->Offset + done));
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0) {
                zip_error_set(&state->Error, ZIP_ER_READ, errno);
                return -1;
            }
            // The file became shorter than the size noted at opening; the bytes read so far are
            // returned instead of looping forever.
            if (got == 0)
                break;
            done += static_cast<size_t>(got);
        }
        // Moves only when the whole read succeeded; a failed one leaves the position where it was.
        state->Offset += done;
        return static_cast<zip_int64_t>(done);
    }
    case ZIP_SOURCE_CLOSE:
        return 0;
    case ZIP_SOURCE_STAT: {
        auto* st = static_cast<zip_stat_t*>(AData);
        zip_stat_init(st);
        st->size = state->Size;
        st->valid |= ZIP_STAT_SIZE;
        return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&state->Error, AData, ALength);
    // Once the source exists libzip owns the state, and this is where it is released.
    case ZIP_SOURCE_FREE:
        zip_error_fini(&state->Error);
        delete state;
        return 0;
    case ZIP_SOURCE_SEEK: {
        // Works out the target from the start, the current position or the end, and sets the error
        // if it falls outside the archive.
        const zip_int64_t at =
            zip_source_seek_compute_offset(state->Offset, state->Size, AData, ALength, &state->Error);
        if (at < 0)
            return -1;
        state->Offset = static_cast<zip_uint64_t>(at);
        return 0;
    }
    case ZIP_SOURCE_TELL:
        return static_cast<zip_int64_t>(state->Offset);
    // Seek and tell must be among these, as a zip's directory lies at its end. The list ends with
    // -1.
    case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                              ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE,
                                              ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL, ZIP_SOURCE_SUPPORTS, -1);
    default:
        zip_error_set(&state->Error, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
}

// Discards instead of closing, since a reader has nothing to write back; this also frees the
// source and its TSourceState. The null test matters because a shared_ptr runs its deleter even on
// a null pointer, as happens when a worker's open fails.
struct TZipCloser {
    void operator()(zip_t* z) const {
        if (z)
            zip_discard(z);
    }
};
using TZip = std::unique_ptr<zip_t, TZipCloser>;

struct TZipFileCloser {
    void operator()(zip_file_t* f) const { zip_fclose(f); }
};

// A reader of its own over the shared descriptor; AError gets libzip's code when it fails.
TZip OpenShared(const TArchiveFile& AFile, int AFlags, int& AError) {
    zip_error_t error;
    zip_error_init(&error);
    // Without throwing, so that lack of memory here is reported as a libzip code like the other
    // failures.
    auto* state = new (std::nothrow) TSourceState{AFile.Fd(), AFile.Size(), 0, {}};
    if (!state) {
        AError = ZIP_ER_MEMORY;
        return nullptr;
    }
    zip_error_init(&state->Error);
    zip_source_t* source = zip_source_function_create(ReadShared, state, &error);
    if (!source) {
        // No source was made, so the state still belongs to this function.
        zip_error_fini(&state->Error);
        delete state;
        AError = zip_error_code_zip(&error);
        zip_error_fini(&error);
        return nullptr;
    }
    TZip zip(zip_open_from_source(source, AFlags | ZIP_RDONLY, &error));
    if (!zip) {
        // zip_open_from_source takes the source over only on success. Freeing it runs
        // ZIP_SOURCE_FREE, which deletes the state; deleting it here as well would free it twice.
        zip_source_free(source);
        AError = zip_error_code_zip(&error);
    }
    zip_error_fini(&error);
    return zip;
}

std::string OpenFailure(const std::string& AArchive, int AError) {
    zip_error_t error;
    zip_error_init_with_code(&error, AError);
    // The text belongs to the error object, so it is copied before zip_error_fini.
    std::string text = "Cannot open archive \"" + AArchive + "\". " + zip_error_strerror(&error);
    zip_error_fini(&error);
    return text;
}

// For errno values from TArchiveFile; OpenFailure takes libzip codes, which are numbered
// differently.
std::string SystemOpenFailure(const std::string& AArchive, int AErrno) {
    return "Cannot open archive \"" + AArchive + "\". " + std::generic_category().message(AErrno);
}

// A temporary file's name is drawn from a generator that is not safe to share between threads.
std::mutex CreateMutex;

// Writes an entry's bytes into its file and sums their CRC-32. A large entry is written by a
// thread of its own while the next buffer is filled, so inflating and writing overlap.
class TEntryWriter {
public:
    TEntryWriter(const std::string& ATarget, bool AOverlapped) {
        std::unique_lock lock(CreateMutex);
        // FFile is optional so that it can be built here, under the lock, and not in the
        // initializer list. The lock covers only the creation, so writes to different files run
        // side by side.
        FFile.emplace(ATarget, false);
        lock.unlock();
        if (AOverlapped)
            FThread = std::thread([this] { WriteLoop(); });
    }
    // Joins the thread on early returns and exceptions too; destroying a joinable thread would end
    // the program.
    ~TEntryWriter() { Stop(); }
    TEntryWriter(const TEntryWriter&) = delete;
    TEntryWriter& operator=(const TEntryWriter&) = delete;

    // The buffer stays the writer's until the next Put or Finish returns.
    void Put(const unsigned char* AData, size_t ACount) {
        if (!FThread.joinable()) {
            WriteNow(AData, ACount);
            return;
        }
        std::unique_lock lock(FMutex);
        // A handover with one slot. Put(A) returns at once and the caller fills B; Put(B) waits
        // until A is written, after which A may be filled again. A failure also ends the wait, and
        // is rethrown here on the caller's thread.
        FIdle.wait(lock, [this] { return !FPending || FFailure; });
        if (FFailure)
            std::rethrow_exception(FFailure);
        FPending = AData;
        FCount = ACount;
        FReady.notify_one();
    }

    // Waits for the last buffer; the entry's CRC-32 of everything put.
    uint32_t Finish() {
        // After the join no other thread touches FFailure or FCrc, so both are read without the
        // lock.
        Stop();
        if (FFailure)
            std::rethrow_exception(FFailure);
        return FCrc;
    }

    // Call after Finish, once the entry has passed its checks; an entry that fails returns without
    // it.
    void Commit() { FFile->Commit(); }

private:
    void WriteNow(const unsigned char* AData, size_t ACount) {
        // A running sum, so the buffers must arrive in the order of the file.
        FCrc = crc32_gzip_refl(FCrc, AData, ACount);
        FFile->Write(reinterpret_cast<const char*>(AData), ACount);
    }

    void WriteLoop() {
        std::unique_lock lock(FMutex);
        for (;;) {
            FReady.wait(lock, [this] { return FPending || FDone; });
            // FDone alone does not end the loop while a buffer is pending, so a buffer already
            // handed over is still written.
            if (!FPending)
                return;
            // Writing runs unlocked. FPending and FCount hold still meanwhile, because Put changes
            // them only after FPending is null again.
            lock.unlock();
            try {
                WriteNow(FPending, FCount);
            } catch (...) {
                lock.lock();
                // An exception leaving a thread would end the program, so it is kept for Put or
                // Finish to rethrow. The thread ends here but stays joinable until Stop.
                FFailure = std::current_exception();
                FPending = nullptr;
                FIdle.notify_one();
                return;
            }
            lock.lock();
            FPending = nullptr;
            FIdle.notify_one();
        }
    }

    // Lets the last buffer be written, then ends the thread. A second call does nothing, so the
    // destructor may follow Finish.
    void Stop() {
        if (!FThread.joinable())
            return;
        {
            // The inner scope frees the mutex before join; the thread needs it to wake and see
            // FDone.
            std::unique_lock lock(FMutex);
            FIdle.wait(lock, [this] { return !FPending || FFailure; });
            FDone = true;
            FReady.notify_one();
        }
        FThread.join();
    }

    std::optional<TReplacingFile> FFile;
    uint32_t FCrc = 0;
    std::thread FThread;
    std::mutex FMutex;
    std::condition_variable FReady, FIdle;
    // Null means the writer is idle and the slot is free.
    const unsigned char* FPending = nullptr;
    size_t FCount = 0;
    bool FDone = false;
    std::exception_ptr FFailure;
};

// One worker's buffers: two output buffers, so that one is filled while the other is written.
struct TBuffers {
    std::vector<unsigned char> Input = std::vector<unsigned char>(InputSize);
    std::vector<unsigned char> Output[2] = {std::vector<unsigned char>(OutputSize),
                                            std::vector<unsigned char>(OutputSize)};
    std::unique_ptr<inflate_state> Inflate = std::make_unique<inflate_state>();
};

std::string ReadFailure(const std::string& ATarget, const std::string& AWhy) {
    return "Cannot read \"" + ATarget + "\" from the archive. " + AWhy;
}

// Inflates a deflated entry's raw data with ISA-L (its streaming inflate is more than twice zlib's
// on database records, in bounded memory), checking size and CRC-32 against the directory.
TExtractResult InflateEntry(zip_file_t* ASource, const zip_stat_t& AStat, const std::string& ATarget,
                            TBuffers& ABuffers) {
    TEntryWriter writer(ATarget, AStat.size > 2 * OutputSize);
    inflate_state& state = *ABuffers.Inflate;
    // The state still holds the previous entry's end, so it is reset for each entry; it starts
    // without input, which makes the first pass read some.
    isal_inflate_init(&state);
    // Zip entries hold bare deflate data without a gzip or zlib header; the writer sums the CRC
    // instead.
    state.crc_flag = ISAL_DEFLATE;
    bool inputDone = false;
    int current = 0;
    zip_uint64_t total = 0;
    while (state.block_state != ISAL_BLOCK_FINISH) {
        // Refilled only when used up, because new data overwrites the buffer from its start.
        if (state.avail_in == 0 && !inputDone) {
            const zip_int64_t got = zip_fread(ASource, ABuffers.Input.data(), ABuffers.Input.size());
            if (got < 0)
                return {exRead, ReadFailure(ATarget, zip_error_strerror(zip_file_get_error(ASource)))};
            inputDone = got == 0;
            state.next_in = ABuffers.Input.data();
            state.avail_in = static_cast<uint32_t>(got);
        }
        std::vector<unsigned char>& out = ABuffers.Output[current];
        state.next_out = out.data();
        state.avail_out = static_cast<uint32_t>(out.size());
        const uint32_t before = state.avail_in;
        const int status = isal_inflate(&state);
        const size_t produced = out.size() - state.avail_out;
        if (status < 0)
            return {exRead, ReadFailure(ATarget, "The compressed data is damaged.")};
        if (produced) {
            total += produced;
            writer.Put(out.data(), produced);
            // The buffer just put may still be being written, so the next pass fills the other
            // one. A pass that produced nothing keeps its buffer.
            current ^= 1;
        } else if (state.block_state != ISAL_BLOCK_FINISH && state.avail_in == before &&
                   (inputDone || before > 0)) {
            return {exRead, ReadFailure(ATarget, "The compressed data ends too early.")};
        }
    }
    // Must precede the comparison: the writing thread may still be adding to the CRC.
    const uint32_t crc = writer.Finish();
    if (total != AStat.size || crc != AStat.crc)
        return {exRead, ReadFailure(ATarget, "CRC error")};
    writer.Commit();
    return {};
}

// Other methods (stored, and whatever else libzip reads) through libzip, which checks their CRC.
TExtractResult CopyEntry(zip_file_t* ASource, const zip_stat_t& AStat, const std::string& ATarget,
                         TBuffers& ABuffers) {
    // The size may be unknown here; the entry is then written without a second thread.
    TEntryWriter writer(ATarget, (AStat.valid & ZIP_STAT_SIZE) && AStat.size > 2 * OutputSize);
    int current = 0;
    for (;;) {
        std::vector<unsigned char>& out = ABuffers.Output[current];
        const zip_int64_t got = zip_fread(ASource, out.data(), out.size());
        if (got < 0)
            return {exRead, ReadFailure(ATarget, zip_error_strerror(zip_file_get_error(ASource)))};
        if (got == 0)
            break;
        writer.Put(out.data(), static_cast<size_t>(got));
        current ^= 1;
    }
    // The sum is not needed, but the call is: it waits for the last buffer and rethrows a write
    // failure before Commit.
    writer.Finish();
    writer.Commit();
    return {};
}

TExtractResult WriteEntry(zip_t* AZip, zip_uint64_t AIndex, const std::string& ATarget, TBuffers& ABuffers) {
    zip_stat_t st;
    if (zip_stat_index(AZip, AIndex, 0, &st) != 0)
        return {exRead, ReadFailure(ATarget, zip_strerror(AZip))};
    // InflateEntry needs plain deflate data and checks against the stored size and CRC, so all
    // four fields must be known. With ZIP_FL_COMPRESSED libzip hands out the raw bytes and leaves
    // the checking to the caller.
    const bool raw = (st.valid & ZIP_STAT_COMP_METHOD) && st.comp_method == ZIP_CM_DEFLATE &&
                     (st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method == ZIP_EM_NONE &&
                     (st.valid & ZIP_STAT_SIZE) && (st.valid & ZIP_STAT_CRC);
    std::unique_ptr<zip_file_t, TZipFileCloser> source(
        zip_fopen_index(AZip, AIndex, raw ? ZIP_FL_COMPRESSED : 0));
    if (!source)
        return {exRead, ReadFailure(ATarget, zip_strerror(AZip))};
    try {
        return raw ? InflateEntry(source.get(), st, ATarget, ABuffers)
                   : CopyEntry(source.get(), st, ATarget, ABuffers);
    } catch (const Exception& e) {
        // Read failures come back as results, so a cb5 exception caught here is reported as a
        // write failure.
        return {exWrite, e.Message()};
    }
}

// One file to write. During the run only the worker holding the job touches its Result; the caller
// reads it after RunOnWorkers returns.
struct TFileJob {
    zip_uint64_t Index;
    std::string Target;
    zip_uint64_t Size = 0;
    TExtractResult Result;
};

} // namespace

TExtractResult ExtractArchive(const std::string& AArchive, const std::string& ABaseDir,
                              const std::function<void()>& APump, unsigned AWorkers) {
    TPumpThrottle pump(APump);

    // Declared before every reader so that it is destroyed after them; they use its descriptor
    // without owning it.
    const TArchiveFile file(AArchive);
    if (!file.IsOpen())
        return {exOpen, SystemOpenFailure(AArchive, file.Error())};
    int openError = 0;
    // The consistency check is done once, here; the workers open without it.
    TZip zip = OpenShared(file, ZIP_CHECKCONS, openError);
    if (!zip)
        return {exOpen, OpenFailure(AArchive, openError)};

    const zip_int64_t count = zip_get_num_entries(zip.get(), 0);
    if (count <= 0)
        return {exEmpty, "The archive \"" + AArchive + "\" holds no files."};

    std::vector<TEntry> entries;
    entries.reserve(static_cast<size_t>(count));
    for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
        const char* name = zip_get_name(zip.get(), i, ZIP_FL_ENC_GUESS);
        TEntry entry;
        // A missing name is treated as an empty one and refused. This loop ends before the first
        // folder is created, so a refusal leaves the disk untouched.
        const std::string refusal = CheckEntry(zip.get(), i, name ? name : "", entry);
        if (!refusal.empty())
            return {exUnsafe, refusal};
        entries.push_back(std::move(entry));
    }

    // Folders first, in archive order, so the workers only write files. A name met twice is written
    // once, from its last entry, as writing them in turn would leave it.
    std::vector<TFileJob> jobs;
    std::map<std::string, size_t> jobOf;
    for (const TEntry& entry : entries) {
        // "a/b/c.txt" has three parts, of which two are folders; for the entry "a/b/" both parts
        // are.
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
        // The map copies the key, so target can still be moved below. Entries 0 "x", 1 "y", 2
        // "./x" give two jobs: x with Index 2 and y with Index 1.
        const auto [at, added] = jobOf.emplace(target, jobs.size());
        if (added)
            jobs.push_back({entry.Index, std::move(target), 0, {}});
        else
            jobs[at->second].Index = entry.Index;
    }
    if (jobs.empty())
        return {};
    // Done after duplicates are settled, so the size is that of the entry really written. An
    // unknown size stays 0 and sorts last.
    for (TFileJob& job : jobs) {
        zip_stat_t st;
        if (zip_stat_index(zip.get(), job.Index, 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE))
            job.Size = st.size;
    }
    zip.reset();

    // The largest entries are handed out first, so that one large entry does not start last and
    // run alone at the end. Every target is written by one job only, so the order changes nothing.
    std::vector<size_t> order(jobs.size());
    // Indexes are sorted instead of the jobs, so the results can still be scanned in job order.
    // Sizes 10, 900, 40 give the order 1, 2, 0.
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&jobs](size_t a, size_t b) { return jobs[a].Size > jobs[b].Size; });

    // Each worker reads with its own reader over the shared descriptor; the calling thread pumps.
    RunOnWorkers(
        jobs.size(), AWorkers,
        [&] {
            int workerError = 0;
            // A zip_t must not be used by several threads at once, hence one for each worker.
            // Shared pointers let the work item be copied and keep the reader and buffers alive as
            // long as it exists.
            std::shared_ptr<zip_t> reader(OpenShared(file, 0, workerError).release(), TZipCloser());
            auto buffers = std::make_shared<TBuffers>();
            return TWorkItem([&jobs, &order, &AArchive, reader, buffers, workerError](size_t i) {
                // i counts places in the sorted order, not jobs.
                TFileJob& job = jobs[order[i]];
                // A reader that failed to open is reported through the job, like any other
                // failure.
                job.Result = reader ? WriteEntry(reader.get(), job.Index, job.Target, *buffers)
                                    : TExtractResult{exOpen, OpenFailure(AArchive, workerError)};
                return job.Result.Code == 0;
            });
        },
        APump);
    // Goes by job order, not by which worker failed first, so among several recorded failures the
    // earliest job's is returned.
    for (const TFileJob& job : jobs)
        if (job.Result.Code != 0)
            return job.Result;
    return {};
}

} // namespace cb5
