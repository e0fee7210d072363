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
#include <set>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/resource.h>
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
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_HIDDEN);
#else
    const std::string name = path.filename().string();
    return !name.empty() && name[0] == '.';
#endif
}

static bool IsPlainVisibleFile(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec) && !IsHidden(path);
}

static void AddFolderFiles(const std::string& AFolder, std::vector<std::string>& AFiles) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(fs::path(AFolder), ec), end; !ec && it != end; it.increment(ec))
        if (IsPlainVisibleFile(it->path()))
            names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    for (const auto& name : names)
        AFiles.push_back(AFolder + PathDelim + name);
}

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

std::string StoredEntryName(const std::string& APath) {
    std::string name = APath;
#ifdef _WIN32
    std::replace(name.begin(), name.end(), '\\', '/');
    if (name.size() >= 2 && name[1] == ':')
        name.erase(0, 2);
    else if (name.rfind("//", 0) == 0) {
        // \\server\share\...: drop the server and the share.
        size_t pos = name.find('/', 2);
        pos = pos == std::string::npos ? pos : name.find('/', pos + 1);
        name = pos == std::string::npos ? std::string() : name.substr(pos);
    }
#endif
    const size_t first = name.find_first_not_of('/');
    return first == std::string::npos ? std::string() : name.substr(first);
}

int64_t FileSizeOrMinusOne(const std::string& APath) {
    std::error_code ec;
    const auto size = fs::file_size(fs::path(APath), ec);
    return ec ? -1 : static_cast<int64_t>(size);
}

namespace {

constexpr size_t SampleSize = 64 * 1024;
constexpr int CompressionLevel = 6; // zlib's default, what libzip used before the build went parallel

// A file read block by block while the archive is written. libzip's own progress report follows the
// compressed output, which stalls on data that compresses well; reading the input pumps steadily.
struct TFileSource {
    std::string Path;
    TPumpThrottle* State;
    std::FILE* File = nullptr;
    zip_error_t Error;
};

zip_int64_t FileSourceCallback(void* ud, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    auto* src = static_cast<TFileSource*>(ud);
    switch (cmd) {
    case ZIP_SOURCE_OPEN:
        src->File = std::fopen(src->Path.c_str(), "rb");
        if (!src->File) {
            zip_error_set(&src->Error, ZIP_ER_OPEN, errno);
            return -1;
        }
        return 0;
    case ZIP_SOURCE_READ: {
        src->State->Tick();
        const size_t n = std::fread(data, 1, static_cast<size_t>(len), src->File);
        if (n < len && std::ferror(src->File)) {
            zip_error_set(&src->Error, ZIP_ER_READ, errno);
            return -1;
        }
        return static_cast<zip_int64_t>(n);
    }
    case ZIP_SOURCE_CLOSE:
        if (src->File)
            std::fclose(src->File);
        src->File = nullptr;
        return 0;
    case ZIP_SOURCE_STAT: {
        auto* st = static_cast<zip_stat_t*>(data);
        zip_stat_init(st);
        std::error_code ec;
        const auto size = fs::file_size(fs::path(src->Path), ec);
        if (ec) {
            zip_error_set(&src->Error, ZIP_ER_READ, ec.value());
            return -1;
        }
        st->size = size;
        st->valid |= ZIP_STAT_SIZE;
        const auto written = fs::last_write_time(fs::path(src->Path), ec);
        if (!ec) {
            st->mtime = std::chrono::system_clock::to_time_t(
                std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::file_clock::to_sys(written)));
            st->valid |= ZIP_STAT_MTIME;
        }
        return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&src->Error, data, len);
    case ZIP_SOURCE_FREE:
        if (src->File)
            std::fclose(src->File);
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
}

void ProgressCallback(zip_t*, double, void* ud) {
    static_cast<TPumpThrottle*>(ud)->Tick();
}

std::string ZipErrorText(int code) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return text;
}

// Adds APath as AEntry, read through our own source; a negative index on failure.
zip_int64_t AddFile(zip_t* AZip, const std::string& AEntry, const std::string& APath, TPumpThrottle* AState,
                    zip_int32_t AMethod) {
    auto* fileSource = new TFileSource{APath, AState, nullptr, {}};
    zip_error_init(&fileSource->Error);
    zip_source_t* source = zip_source_function(AZip, FileSourceCallback, fileSource);
    if (!source) {
        zip_error_fini(&fileSource->Error);
        delete fileSource;
        return -1;
    }
    const zip_int64_t index = zip_file_add(AZip, AEntry.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
        zip_source_free(source);
        return -1;
    }
    zip_set_file_compression(AZip, static_cast<zip_uint64_t>(index), AMethod,
                             AMethod == ZIP_CM_DEFLATE ? CompressionLevel : 0);
    return index;
}

struct TPackEntry {
    std::string Path;
    std::string Name;
    fs::path Part; // the worker's single-entry archive, for a deflated entry
    bool Deflated = false;
    std::string Failure;
};

// Deflates the start of the file; an entry is stored when that saves under 3 %, as for data that is
// compressed or enciphered already.
bool Compresses(const std::string& APath, std::string& AFailure) {
    std::FILE* file = std::fopen(APath.c_str(), "rb");
    if (!file) {
        AFailure = "Cannot read \"" + APath + "\": " + std::strerror(errno);
        return false;
    }
    std::vector<unsigned char> sample(SampleSize);
    const size_t got = std::fread(sample.data(), 1, sample.size(), file);
    const bool failed = std::ferror(file);
    const int error = errno;
    std::fclose(file);
    if (failed) {
        AFailure = "Cannot read \"" + APath + "\": " + std::strerror(error);
        return false;
    }
    if (got == 0)
        return false;
    z_stream z{};
    if (deflateInit2(&z, CompressionLevel, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        AFailure = "Cannot compress \"" + APath + "\": out of memory";
        return false;
    }
    std::vector<unsigned char> out(deflateBound(&z, got));
    z.next_in = sample.data();
    z.avail_in = static_cast<uInt>(got);
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    const size_t packed = z.total_out;
    deflateEnd(&z);
    return packed * 100 < got * 97;
}

// A worker's part: decides how the entry is kept and deflates it into an archive of its own. Stored
// entries are copied straight into the final archive, so their data is read once.
void PackEntry(TPackEntry& AEntry) {
    AEntry.Deflated = Compresses(AEntry.Path, AEntry.Failure);
    if (!AEntry.Deflated)
        return;
    int openError = 0;
    zip_t* za = zip_open(AEntry.Part.string().c_str(), ZIP_CREATE | ZIP_TRUNCATE, &openError);
    if (!za) {
        AEntry.Failure = "Cannot create \"" + AEntry.Part.string() + "\": " + ZipErrorText(openError);
        return;
    }
    TPumpThrottle none(nullptr); // no pump on a worker thread
    if (AddFile(za, AEntry.Name, AEntry.Path, &none, ZIP_CM_DEFLATE) < 0 || zip_close(za) != 0) {
        AEntry.Failure = "Cannot add \"" + AEntry.Path + "\": " + zip_strerror(za);
        zip_discard(za);
    }
}

// The merge holds every deflated part open until the archive is written, which a database of
// many files would take past the usual soft limit of 1024 open files.
void AllowOpenFiles(size_t ACount) {
#ifndef _WIN32
    const rlim_t wanted = static_cast<rlim_t>(ACount) + 256;
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= wanted)
        return;
    limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? wanted : std::min(wanted, limit.rlim_max);
    setrlimit(RLIMIT_NOFILE, &limit);
#else
    (void)ACount;
#endif
}

} // namespace

void WriteArchive(const std::string& AArchivePath, const std::vector<std::string>& AFiles,
                  const std::function<void()>& APump, unsigned AWorkers) {
    const fs::path target(AArchivePath);
    std::string hidden = target.filename().string();
    hidden.insert(0, 1, '.') += ".part";
    const fs::path partial = target.parent_path() / hidden;
    std::error_code ec;
    fs::remove(partial, ec);

    std::vector<TPackEntry> entries;
    std::set<std::string> stored;
    for (const auto& file : AFiles) {
        std::string entry = StoredEntryName(file);
        if (entry.empty() || !stored.insert(entry).second)
            continue;
        const fs::path part = target.parent_path() / (hidden + std::to_string(entries.size()));
        entries.push_back({file, std::move(entry), part, false, {}});
    }
    if (entries.empty())
        throw Exception("There are no files to put into the archive \"" + AArchivePath + "\".");
    TPumpThrottle state(APump);
    std::vector<zip_t*> parts;
    // Unlinking hundreds of freshly written files takes long enough to freeze the window.
    auto removeParts = [&] {
        for (zip_t* part : parts)
            zip_discard(part);
        parts.clear();
        RunOnWorkers(
            entries.size(), AWorkers,
            [&] {
                return TWorkItem([&](size_t i) {
                    std::error_code removeError;
                    fs::remove(entries[i].Part, removeError);
                    return true;
                });
            },
            [&] { state.Tick(); });
    };
    try {
        RunOnWorkers(
            entries.size(), AWorkers,
            [&] {
                return TWorkItem([&](size_t i) {
                    PackEntry(entries[i]);
                    return entries[i].Failure.empty();
                });
            },
            [&] { state.Tick(); });
    } catch (...) {
        removeParts();
        throw;
    }
    for (const auto& entry : entries)
        if (!entry.Failure.empty()) {
            removeParts();
            throw Exception(entry.Failure);
        }

    AllowOpenFiles(entries.size());
    int openError = 0;
    zip_t* za = zip_open(partial.string().c_str(), ZIP_CREATE | ZIP_TRUNCATE, &openError);
    if (!za) {
        removeParts();
        throw Exception("Cannot create the archive \"" + AArchivePath + "\": " + ZipErrorText(openError));
    }
    auto fail = [&](const std::string& what) {
        const std::string reason = zip_strerror(za);
        zip_discard(za);
        fs::remove(partial, ec);
        removeParts();
        throw Exception(what + ": " + reason);
    };

    // The deflated data is copied as it stands, so the archive is what one thread would have written.
    for (const auto& entry : entries) {
        if (!entry.Deflated) {
            if (AddFile(za, entry.Name, entry.Path, &state, ZIP_CM_STORE) < 0)
                fail("Cannot add \"" + entry.Path + "\"");
            continue;
        }
        zip_t* part = zip_open(entry.Part.string().c_str(), ZIP_RDONLY, &openError);
        if (!part) {
            zip_error_set(zip_get_error(za), openError, errno);
            fail("Cannot read \"" + entry.Part.string() + "\"");
        }
        parts.push_back(part);
        zip_source_t* source = zip_source_zip(za, part, 0, ZIP_FL_COMPRESSED, 0, -1);
        const zip_int64_t index =
            source ? zip_file_add(za, entry.Name.c_str(), source, ZIP_FL_ENC_UTF_8) : -1;
        if (index < 0) {
            if (source)
                zip_source_free(source);
            fail("Cannot add \"" + entry.Path + "\"");
        }
    }

    zip_register_progress_callback_with_state(za, 0.0, ProgressCallback, nullptr, &state);
    if (zip_close(za) != 0)
        fail("Cannot write the archive \"" + AArchivePath + "\"");
    removeParts();

    fs::rename(partial, target, ec);
    if (ec) {
        fs::remove(partial, ec);
        throw Exception("Cannot write the archive \"" + AArchivePath + "\": " + ec.message());
    }
}

} // namespace cb5
