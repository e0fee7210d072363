#include "DatabaseArchive.h"

#include "CommonMethods.h"
#include "SysUtils.h"

#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <set>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#endif

namespace fs = std::filesystem;

namespace cb5 {

std::string ConfineToFileName(const std::string& AName) {
    std::string result = AName;
    for (char& c : result) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F || std::string_view("\\/:*?\"<>|").find(c) != std::string_view::npos)
            c = '_';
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

struct TPumpState {
    const std::function<void()>* Pump;
    std::chrono::steady_clock::time_point Last;

    // At most every 20 ms, which keeps the window well inside the 50 ms it needs.
    void Tick() {
        const auto now = std::chrono::steady_clock::now();
        if (now - Last >= std::chrono::milliseconds(20)) {
            Last = now;
            (*Pump)();
        }
    }
};

// A file read block by block while the archive is written. libzip's own progress report follows the
// compressed output, which stalls on data that compresses well; reading the input pumps steadily.
struct TFileSource {
    std::string Path;
    TPumpState* State;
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
    static_cast<TPumpState*>(ud)->Tick();
}

std::string ZipErrorText(int code) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return text;
}

} // namespace

void WriteArchive(const std::string& AArchivePath, const std::vector<std::string>& AFiles,
                  const std::function<void()>& APump) {
    const fs::path target(AArchivePath);
    const fs::path partial = target.parent_path() / ("." + target.filename().string() + ".part");
    std::error_code ec;
    fs::remove(partial, ec);

    int openError = 0;
    zip_t* za = zip_open(partial.string().c_str(), ZIP_CREATE | ZIP_TRUNCATE, &openError);
    if (!za)
        throw Exception("Cannot create the archive \"" + AArchivePath + "\": " + ZipErrorText(openError));

    auto fail = [&](const std::string& what) {
        const std::string reason = zip_strerror(za);
        zip_discard(za);
        fs::remove(partial, ec);
        throw Exception(what + ": " + reason);
    };

    TPumpState state{&APump, std::chrono::steady_clock::now()};
    std::set<std::string> stored;
    for (const auto& file : AFiles) {
        const std::string entry = StoredEntryName(file);
        if (entry.empty() || !stored.insert(entry).second)
            continue;
        // The source opens and reads the file only while the archive is written, block by block.
        auto* fileSource = new TFileSource{file, &state, nullptr, {}};
        zip_error_init(&fileSource->Error);
        zip_source_t* source = zip_source_function(za, FileSourceCallback, fileSource);
        if (!source) {
            zip_error_fini(&fileSource->Error);
            delete fileSource;
            fail("Cannot read \"" + file + "\"");
        }
        const zip_int64_t index = zip_file_add(za, entry.c_str(), source, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            zip_source_free(source);
            fail("Cannot add \"" + file + "\"");
        }
        zip_set_file_compression(za, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 0);
    }

    zip_register_progress_callback_with_state(za, 0.0, ProgressCallback, nullptr, &state);
    if (zip_close(za) != 0)
        fail("Cannot write the archive \"" + AArchivePath + "\"");

    fs::rename(partial, target, ec);
    if (ec) {
        fs::remove(partial, ec);
        throw Exception("Cannot write the archive \"" + AArchivePath + "\": " + ec.message());
    }
}

} // namespace cb5
