#include "DatabaseArchive.h"

#include "CommonMethods.h"
#include "SysUtils.h"
#include "Workers.h"

#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <atomic>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <stdexcept>
#include <system_error>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#endif

namespace fs = std::filesystem;

namespace cb5 {

std::string ConfineToFileName(const std::string& AName) {
    std::string result;
    result.reserve(AName.size());
    for (size_t i = 0; i < AName.size();) {
        const auto u = static_cast<unsigned char>(AName[i++]);
        if (u >= 0x80) {
            // One "_" for the whole UTF-8 sequence: the FTP name is sent as US-ASCII.
            while (i < AName.size() && (static_cast<unsigned char>(AName[i]) & 0xC0) == 0x80 && u >= 0xC0)
                ++i;
            result += '_';
        } else if (u < 0x20 || u == 0x7F ||
                   std::string_view("\\/:*?\"<>|").find(static_cast<char>(u)) != std::string_view::npos) {
            result += '_';
        } else {
            result += static_cast<char>(u);
        }
    }
    return result;
}

std::string ArchiveFileName(const std::string& ANamePart, const TLocalTime& ATime) {
    char stamp[32];
    // Zero padding makes the names for one name part sort by time; an ordinary stamp takes 19 of
    // the 31 usable characters.
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d_%02d-%02d-%02d", ATime.Year, ATime.Month, ATime.Day,
                  ATime.Hour, ATime.Minute, ATime.Second);
    return ANamePart + "_CB5DB" + stamp + ".zip";
}

std::string ArchiveFolder() {
    return GetProgramDataFolder() + PathDelim + "Tarnwell Software" + PathDelim + "Sendvault";
}

static bool IsHidden(const fs::path& path) {
#ifdef _WIN32
    const DWORD attributes = GetFileAttributesW(path.wstring().c_str());
    // A path whose attributes cannot be read counts as not hidden.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_HIDDEN);
#else
    const std::string name = path.filename().string();
    return !name.empty() && name[0] == '.';
#endif
}

static bool IsPlainVisibleFile(const fs::path& path) {
    std::error_code ec;
    // With the error code a missing path is simply no regular file, and nothing is thrown.
    return fs::is_regular_file(path, ec) && !IsHidden(path);
}

static void AddFolderFiles(const std::string& AFolder, std::vector<std::string>& AFiles) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(fs::path(AFolder), ec), end; !ec && it != end; it.increment(ec))
        if (IsPlainVisibleFile(it->path()))
            names.push_back(it->path().filename().string());
    // Directory iteration has no promised order, so sorting keeps the packing order repeatable.
    // The comparison is by character value: "B" comes before "a".
    std::sort(names.begin(), names.end());
    for (const auto& name : names)
        AFiles.push_back(AFolder + PathDelim + name);
}

// Duplicates are not removed here. The order therefore matters, because WriteArchive keeps the
// first of two files that map to the same entry name.
std::vector<std::string> FilesToPack(const TArchiveSources& ASources) {
    std::vector<std::string> files;
    AddFolderFiles(ASources.ConfigFolder, files);
    AddFolderFiles(ASources.DataFolder, files);
    const std::string serverIni =
        IncludeTrailingPathDelimiter(ASources.ProductFolder) + "Callbook5Server.ini";
    if (IsPlainVisibleFile(serverIni))
        files.push_back(serverIni);
    for (const auto& name : ASources.BackupNames) {
        const std::string path = ASources.BackupFolder + PathDelim + name;
        if (IsPlainVisibleFile(path))
            files.push_back(path);
    }
    return files;
}

// On Windows "C:\Data\a.dat" becomes "Data/a.dat" and "\\srv\share\x\a.dat" becomes "x/a.dat". A
// path with nothing behind its root gives an empty name, which WriteArchive skips.
std::string StoredEntryName(const std::string& APath) {
    std::string name = APath;
#ifdef _WIN32
    std::replace(name.begin(), name.end(), '\\', '/');
    if (name.size() >= 2 && name[1] == ':')
        name.erase(0, 2);
    else if (name.rfind("//", 0) == 0) {
        // \\server\share\...: drop the server and the share.
        size_t pos = name.find('/', 2);
        // The first search finds the slash after the server, this one the slash after the share:
        // in "//srv/share/a" they are at 5 and 11, which leaves "/a".
        pos = pos == std::string::npos ? pos : name.find('/', pos + 1);
        name = pos == std::string::npos ? std::string() : name.substr(pos);
    }
#endif
    const size_t first = name.find_first_not_of('/');
    return first == std::string::npos ? std::string() : name.substr(first);
}

// Every file system error gives -1, so an empty file, with size 0, can still be told from a
// missing one.
int64_t FileSizeOrMinusOne(const std::string& APath) {
    std::error_code ec;
    const auto size = fs::file_size(fs::path(APath), ec);
    return ec ? -1 : static_cast<int64_t>(size);
}

namespace {

constexpr size_t SampleSize = 64 * 1024;
constexpr int CompressionLevel = 6; // zlib's default
// An entry is cut into blocks that the workers deflate apart; each block is primed with the 32 KiB
// of input before it, so the blocks in order are one deflate stream that loses little to the cuts.
constexpr size_t BlockSize = 256 * 1024;
constexpr size_t DictionarySize = 32 * 1024;
// Blocks read or deflated but not yet written, per worker: enough to keep every worker busy while
// the archive is written, few enough to keep memory flat.
constexpr size_t BlocksPerWorker = 3;

std::string ReadFailure(const std::string& APath, int AError) {
    return "Cannot read \"" + APath + "\": " + std::strerror(AError);
}

bool Seek(std::FILE* AFile, uint64_t AOffset) {
#ifdef _WIN32
    return _fseeki64(AFile, static_cast<__int64>(AOffset), SEEK_SET) == 0;
#else
    return fseeko(AFile, static_cast<off_t>(AOffset), SEEK_SET) == 0;
#endif
}

struct TPackEntry {
    std::string Path;
    std::string Name;
    uint64_t Size = 0;
    std::time_t MTime = 0;
    bool HasMTime = false;
    bool Deflated = false;
    uint64_t FirstBlock = 0; // in the run of all entries' blocks
    uint64_t Blocks = 0;
    std::string Failure;
};

// Deflates the start of the file; an entry is stored when that saves under 3 %, as for data that is
// compressed or enciphered already. Also takes the size and time the entry is written with.
void Survey(TPackEntry& AEntry) {
    std::FILE* file = std::fopen(AEntry.Path.c_str(), "rb");
    if (!file) {
        AEntry.Failure = ReadFailure(AEntry.Path, errno);
        return;
    }
    std::vector<unsigned char> sample(SampleSize);
    const size_t got = std::fread(sample.data(), 1, sample.size(), file);
    const bool failed = std::ferror(file);
    const int error = errno;
    std::fclose(file);
    if (failed) {
        AEntry.Failure = ReadFailure(AEntry.Path, error);
        return;
    }
    std::error_code ec;
    const fs::path path(AEntry.Path);
    AEntry.Size = fs::file_size(path, ec);
    if (ec) {
        AEntry.Failure = "Cannot read \"" + AEntry.Path + "\": " + ec.message();
        return;
    }
    const auto written = fs::last_write_time(path, ec);
    if (!ec) {
        AEntry.MTime = std::chrono::system_clock::to_time_t(
            std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::file_clock::to_sys(written)));
        AEntry.HasMTime = true;
    }
    AEntry.Deflated = false;
    if (got > 0) {
        z_stream z{};
        if (deflateInit2(&z, CompressionLevel, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
            AEntry.Failure = "Cannot compress \"" + AEntry.Path + "\": out of memory";
            return;
        }
        std::vector<unsigned char> out(deflateBound(&z, got));
        z.next_in = sample.data();
        z.avail_in = static_cast<uInt>(got);
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        deflate(&z, Z_FINISH);
        const size_t packed = z.total_out;
        deflateEnd(&z);
        AEntry.Deflated = packed * 100 < got * 97;
    }
    if (AEntry.Size == 0)
        AEntry.Deflated = false;
    // An empty entry has no block; a deflated one always has its finishing block.
    AEntry.Blocks = (AEntry.Size + BlockSize - 1) / BlockSize;
}

// One raw deflate stream, reset for each block.
class TDeflater {
public:
    explicit TDeflater(int ALevel) {
        if (deflateInit2(&FZ, ALevel, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            throw std::bad_alloc();
    }
    ~TDeflater() { deflateEnd(&FZ); }
    TDeflater(const TDeflater&) = delete;
    TDeflater& operator=(const TDeflater&) = delete;

    // AOut gets the block's deflate data: ended on a byte boundary without the final bit, or the end
    // of the stream when ALast.
    void Block(const unsigned char* ADictionary, size_t ADictionaryLen, const unsigned char* AIn, size_t ALen,
               bool ALast, std::vector<unsigned char>& AOut) {
        deflateReset(&FZ);
        if (ADictionaryLen)
            deflateSetDictionary(&FZ, ADictionary, static_cast<uInt>(ADictionaryLen));
        AOut.resize(deflateBound(&FZ, ALen) + 16);
        FZ.next_in = const_cast<unsigned char*>(AIn);
        FZ.avail_in = static_cast<uInt>(ALen);
        size_t done = 0;
        for (;;) {
            FZ.next_out = AOut.data() + done;
            FZ.avail_out = static_cast<uInt>(AOut.size() - done);
            const int rc = deflate(&FZ, ALast ? Z_FINISH : Z_SYNC_FLUSH);
            done = AOut.size() - FZ.avail_out;
            if (rc == Z_STREAM_ERROR)
                throw std::runtime_error("deflate failed");
            if (ALast ? rc == Z_STREAM_END : FZ.avail_in == 0 && FZ.avail_out > 0)
                break;
            AOut.resize(AOut.size() * 2);
        }
        AOut.resize(done);
    }

private:
    z_stream FZ{};
};

// A block read (and deflated) by a worker, waiting to be written.
struct TBlockSlot {
    enum { Empty, Ready, Failed } State = Empty;
    std::vector<unsigned char> Data;
    uLong Crc = 0;
    size_t InputLen = 0;
    std::string Failure;
};

// The workers run through the blocks of all entries in order, at most a window ahead of the writer,
// which takes them in that order on the calling thread.
class TBlockPipeline {
public:
    TBlockPipeline(const std::vector<TPackEntry>& AEntries, unsigned AWorkers) : FEntries(AEntries) {
        for (const auto& entry : FEntries)
            FTotal += entry.Blocks;
        const unsigned workers = static_cast<unsigned>(
            std::max<uint64_t>(1, std::min<uint64_t>(AWorkers ? AWorkers : DefaultWorkerCount(), FTotal)));
        FSlots.resize(static_cast<size_t>(workers) * BlocksPerWorker);
        try {
            for (unsigned w = 0; w < workers && FTotal > 0; ++w)
                FThreads.emplace_back([this] { Work(); });
        } catch (...) {
            Finish();
            throw;
        }
    }
    ~TBlockPipeline() { Finish(); }

    // The block ASeq once a worker has it; none once ACancelled is set.
    const TBlockSlot* Take(uint64_t ASeq, const std::atomic<bool>& ACancelled) {
        TBlockSlot& slot = FSlots[ASeq % FSlots.size()];
        std::unique_lock lock(FMutex);
        while (slot.State == TBlockSlot::Empty) {
            if (ACancelled)
                return nullptr;
            FDone.wait_for(lock, PumpInterval / 4); // short, so a cancel is seen soon
        }
        return &slot;
    }

    // The block ASeq has been written: its slot takes a further block.
    void Release(uint64_t ASeq) {
        const std::lock_guard lock(FMutex);
        FSlots[ASeq % FSlots.size()].State = TBlockSlot::Empty;
        FWritten = ASeq + 1;
        FFree.notify_all();
    }

    void Finish() {
        {
            const std::lock_guard lock(FMutex);
            FStop = true;
        }
        FFree.notify_all();
        for (auto& thread : FThreads)
            thread.join();
        FThreads.clear();
    }

private:
    void Work() {
        std::vector<unsigned char> input;
        std::optional<TDeflater> deflater, storer;
        std::FILE* file = nullptr;
        size_t fileEntry = SIZE_MAX;
        size_t entryIndex = 0;
        for (;;) {
            uint64_t seq;
            {
                std::unique_lock lock(FMutex);
                FFree.wait(lock,
                           [&] { return FStop || FNext >= FTotal || FNext < FWritten + FSlots.size(); });
                if (FStop || FNext >= FTotal)
                    break;
                seq = FNext++;
            }
            TBlockSlot& slot = FSlots[seq % FSlots.size()];
            slot.Failure.clear();
            try {
                while (FEntries[entryIndex].FirstBlock + FEntries[entryIndex].Blocks <= seq)
                    ++entryIndex;
                const TPackEntry& entry = FEntries[entryIndex];
                const uint64_t block = seq - entry.FirstBlock;
                const uint64_t offset = block * BlockSize;
                const size_t len = static_cast<size_t>(std::min<uint64_t>(BlockSize, entry.Size - offset));
                const size_t dictionary =
                    entry.Deflated ? static_cast<size_t>(std::min<uint64_t>(DictionarySize, offset)) : 0;
                if (fileEntry != entryIndex) {
                    if (file)
                        std::fclose(file);
                    fileEntry = entryIndex;
                    file = std::fopen(entry.Path.c_str(), "rb");
                    if (!file)
                        throw Exception(ReadFailure(entry.Path, errno));
                }
                input.resize(dictionary + len);
                if (!Seek(file, offset - dictionary))
                    throw Exception(ReadFailure(entry.Path, errno));
                if (std::fread(input.data(), 1, input.size(), file) != input.size())
                    throw Exception(std::ferror(file) ? ReadFailure(entry.Path, errno)
                                                      : "Cannot read \"" + entry.Path +
                                                            "\": it became shorter while it was read");
                const unsigned char* data = input.data() + dictionary;
                slot.InputLen = len;
                slot.Crc = crc32(crc32(0, nullptr, 0), data, static_cast<uInt>(len));
                if (!entry.Deflated) {
                    slot.Data.assign(data, data + len);
                } else {
                    const bool last = block + 1 == entry.Blocks;
                    if (!deflater)
                        deflater.emplace(CompressionLevel);
                    deflater->Block(input.data(), dictionary, data, len, last, slot.Data);
                    // A block that deflate cannot shrink is kept in stored blocks, so an entry never
                    // grows past what the archive's 32-bit sizes allow for deflated data.
                    if (slot.Data.size() > len) {
                        if (!storer)
                            storer.emplace(0);
                        storer->Block(nullptr, 0, data, len, last, slot.Data);
                    }
                }
            } catch (const Exception& e) {
                slot.Failure = e.Message();
            } catch (const std::exception& e) {
                slot.Failure = std::string("Cannot compress: ") + e.what();
            } catch (...) {
                slot.Failure = "Cannot compress: unknown error";
            }
            const std::lock_guard lock(FMutex);
            slot.State = slot.Failure.empty() ? TBlockSlot::Ready : TBlockSlot::Failed;
            if (!slot.Failure.empty())
                FStop = true;
            FDone.notify_all();
        }
        if (file)
            std::fclose(file);
    }

    const std::vector<TPackEntry>& FEntries;
    uint64_t FTotal = 0;
    std::vector<TBlockSlot> FSlots;
    std::vector<std::thread> FThreads;
    std::mutex FMutex;
    std::condition_variable FFree, FDone;
    uint64_t FNext = 0, FWritten = 0;
    bool FStop = false;
};

// What libzip's callbacks on the writing thread share with the build. No exception may pass through
// libzip, so a callback keeps it here and returns libzip's error code.
struct TWriteState {
    std::atomic<bool> Cancelled{false}; // set by the calling thread
    std::exception_ptr Raised;
    std::string Failure;
};

// One entry's data as the workers made it: deflate data (with its CRC at its end) or stored bytes.
struct TEntrySource {
    const TPackEntry& Entry;
    TBlockPipeline& Pipeline;
    TWriteState& State;
    zip_error_t Error;
    uint64_t Next = 0; // blocks of the entry written
    size_t Offset = 0; // in the block being written
    uLong Crc = crc32(0, nullptr, 0);
    bool Opened = false;

    zip_int64_t Read(unsigned char* AData, zip_uint64_t ALen) {
        zip_uint64_t given = 0;
        while (given < ALen && Next < Entry.Blocks) {
            const uint64_t seq = Entry.FirstBlock + Next;
            const TBlockSlot* taken = Pipeline.Take(seq, State.Cancelled);
            if (!taken) {
                zip_error_set(&Error, ZIP_ER_CANCELLED, 0);
                return -1;
            }
            const TBlockSlot& slot = *taken;
            if (slot.State == TBlockSlot::Failed) {
                State.Failure = slot.Failure;
                zip_error_set(&Error, ZIP_ER_READ, 0);
                return -1;
            }
            const size_t n =
                static_cast<size_t>(std::min<zip_uint64_t>(ALen - given, slot.Data.size() - Offset));
            std::memcpy(AData + given, slot.Data.data() + Offset, n);
            given += n;
            Offset += n;
            if (Offset == slot.Data.size()) {
                Crc = crc32_combine(Crc, slot.Crc, static_cast<z_off_t>(slot.InputLen));
                Pipeline.Release(seq);
                ++Next;
                Offset = 0;
            }
        }
        return static_cast<zip_int64_t>(given);
    }

    zip_int64_t Stat(zip_stat_t* AStat) const {
        zip_stat_init(AStat);
        AStat->size = Entry.Size;
        AStat->comp_method = Entry.Deflated ? ZIP_CM_DEFLATE : ZIP_CM_STORE;
        AStat->valid |= ZIP_STAT_SIZE | ZIP_STAT_COMP_METHOD;
        if (Entry.HasMTime) {
            AStat->mtime = Entry.MTime;
            AStat->valid |= ZIP_STAT_MTIME;
        }
        // libzip takes the CRC once it has copied the data.
        if (Next == Entry.Blocks) {
            AStat->crc = static_cast<zip_uint32_t>(Crc);
            AStat->valid |= ZIP_STAT_CRC;
        }
        return sizeof(zip_stat_t);
    }
};

zip_int64_t EntrySourceCallback(void* ud, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    auto* src = static_cast<TEntrySource*>(ud);
    try {
        switch (cmd) {
        case ZIP_SOURCE_OPEN:
            // The blocks are handed out once: the data cannot be read a second time.
            if (src->Opened) {
                zip_error_set(&src->Error, ZIP_ER_OPNOTSUPP, 0);
                return -1;
            }
            src->Opened = true;
            return 0;
        case ZIP_SOURCE_READ:
            return src->Read(static_cast<unsigned char*>(data), len);
        case ZIP_SOURCE_CLOSE:
            return 0;
        case ZIP_SOURCE_STAT:
            if (len < sizeof(zip_stat_t)) {
                zip_error_set(&src->Error, ZIP_ER_INVAL, 0);
                return -1;
            }
            return src->Stat(static_cast<zip_stat_t*>(data));
        case ZIP_SOURCE_ERROR:
            return zip_error_to_data(&src->Error, data, len);
        case ZIP_SOURCE_FREE:
            zip_error_fini(&src->Error);
            delete src;
            return 0;
        case ZIP_SOURCE_SUPPORTS:
            return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                                  ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
        default:
            zip_error_set(&src->Error, ZIP_ER_OPNOTSUPP, 0);
            return -1;
        }
    } catch (...) {
        if (!src->State.Raised)
            src->State.Raised = std::current_exception();
        zip_error_set(&src->Error, ZIP_ER_INTERNAL, 0);
        return -1;
    }
}

int CancelCallback(zip_t*, void* ud) {
    return static_cast<TWriteState*>(ud)->Cancelled ? 1 : 0;
}

// For a failed zip_open, which leaves no archive to ask. The text is copied before zip_error_fini
// can release it.
std::string ZipErrorText(int code) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return text;
}

// A short name of fixed length beside the target, whatever the target's name: libzip adds its own
// suffix to it for the file it writes first.
fs::path TemporaryName(const fs::path& ATarget) {
    static constexpr char Letters[] = "abcdefghijklmnopqrstuvwxyz";
    // The clock as well: some platforms' random device gives the same numbers in every run.
    std::mt19937_64 random(
        std::random_device{}() ^
        static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
    std::string name = ".sv";
    for (int i = 0; i < 8; ++i)
        name += Letters[random() % 26];
    return ATarget.parent_path() / name;
}

} // namespace

void WriteArchive(const std::string& AArchivePath, const std::vector<std::string>& AFiles,
                  const std::function<void()>& APump, unsigned AWorkers) {
    const fs::path target(AArchivePath);
    std::vector<TPackEntry> entries;
    std::set<std::string> stored;
    for (const auto& file : AFiles) {
        std::string entry = StoredEntryName(file);
        if (entry.empty() || !stored.insert(entry).second)
            continue;
        TPackEntry packEntry;
        packEntry.Path = file;
        packEntry.Name = std::move(entry);
        entries.push_back(std::move(packEntry));
    }
    if (entries.empty())
        throw Exception("There are no files to put into the archive \"" + AArchivePath + "\".");

    TPumpThrottle throttle(APump);
    RunOnWorkers(
        entries.size(), AWorkers,
        [&] {
            return TWorkItem([&](size_t i) {
                Survey(entries[i]);
                return entries[i].Failure.empty();
            });
        },
        [&] { throttle.Tick(); });
    uint64_t blocks = 0;
    for (auto& entry : entries) {
        if (!entry.Failure.empty())
            throw Exception(entry.Failure);
        entry.FirstBlock = blocks;
        blocks += entry.Blocks;
    }

    TBlockPipeline pipeline(entries, AWorkers);
    zip_t* za = nullptr;
    fs::path partial;
    for (int attempt = 0; !za; ++attempt) {
        partial = TemporaryName(target);
        int openError = 0;
        za = zip_open(partial.string().c_str(), ZIP_CREATE | ZIP_EXCL, &openError);
        if (!za && (openError != ZIP_ER_EXISTS || attempt == 10))
            throw Exception("Cannot create the archive \"" + AArchivePath + "\": " + ZipErrorText(openError));
    }
    TWriteState state;
    std::exception_ptr pumpRaised;
    const auto pump = [&] {
        if (!pumpRaised)
            try {
                throttle.Tick();
            } catch (...) {
                pumpRaised = std::current_exception();
                state.Cancelled = true;
            }
    };
    auto fail = [&](const std::string& reason) {
        zip_discard(za);
        std::error_code ec;
        fs::remove(partial, ec);
        pipeline.Finish();
        if (pumpRaised)
            std::rethrow_exception(pumpRaised);
        if (state.Raised)
            std::rethrow_exception(state.Raised);
        throw Exception(state.Failure.empty() ? "Cannot write the archive \"" + AArchivePath + "\": " + reason
                                              : state.Failure);
    };

    for (const auto& entry : entries) {
        auto* source = new TEntrySource{entry, pipeline, state, {}};
        zip_error_init(&source->Error);
        zip_source_t* zs = zip_source_function(za, EntrySourceCallback, source);
        if (!zs) {
            zip_error_fini(&source->Error);
            delete source;
            fail(zip_strerror(za));
        }
        const zip_int64_t index = zip_file_add(za, entry.Name.c_str(), zs, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            zip_source_free(zs);
            fail(zip_strerror(za));
        }
        // The data comes deflated already: libzip copies it as it is and compresses nothing itself.
        zip_set_file_compression(za, static_cast<zip_uint64_t>(index),
                                 entry.Deflated ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0);
        pump();
        if (pumpRaised)
            fail("");
    }

    // libzip writes on a thread of its own: a write that waits for the disk does not hold the window,
    // which the calling thread keeps pumping.
    zip_register_cancel_callback_with_state(za, CancelCallback, nullptr, &state);
    int closed = -1;
    bool finished = false;
    std::mutex mutex;
    std::condition_variable done;
    std::thread writer;
    try {
        writer = std::thread([&] {
            closed = zip_close(za);
            const std::lock_guard lock(mutex);
            finished = true;
            done.notify_one();
        });
    } catch (const std::system_error& e) {
        fail(e.what());
    }
    for (std::unique_lock lock(mutex); !finished;) {
        if (done.wait_for(lock, PumpInterval / 4, [&] { return finished; }))
            break;
        lock.unlock();
        pump();
        lock.lock();
    }
    writer.join();
    if (closed != 0)
        fail(zip_strerror(za));
    pipeline.Finish();
    if (pumpRaised) {
        std::error_code ec;
        fs::remove(partial, ec);
        std::rethrow_exception(pumpRaised);
    }

    std::error_code ec;
    fs::rename(partial, target, ec);
    if (ec) {
        fs::remove(partial, ec);
        throw Exception("Cannot write the archive \"" + AArchivePath + "\": " + ec.message());
    }
}

} // namespace cb5
