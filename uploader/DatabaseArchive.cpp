#include "DatabaseArchive.h"

#include "CommonMethods.h"
#include "SysUtils.h"

#include <zip.h>

#include <algorithm>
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
};

// libzip reports progress per block it copies; the window is pumped from here at most every
// 20 ms, which keeps it well inside the 50 ms the window needs.
void ProgressCallback(zip_t*, double, void* ud) {
    auto* state = static_cast<TPumpState*>(ud);
    const auto now = std::chrono::steady_clock::now();
    if (now - state->Last >= std::chrono::milliseconds(20)) {
        state->Last = now;
        (*state->Pump)();
    }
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

    std::set<std::string> stored;
    for (const auto& file : AFiles) {
        const std::string entry = StoredEntryName(file);
        if (entry.empty() || !stored.insert(entry).second)
            continue;
        // The file source opens and reads the file only while the archive is written, block by block.
        zip_source_t* source = zip_source_file(za, file.c_str(), 0, -1);
        if (!source)
            fail("Cannot read \"" + file + "\"");
        const zip_int64_t index = zip_file_add(za, entry.c_str(), source, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            zip_source_free(source);
            fail("Cannot add \"" + file + "\"");
        }
        zip_set_file_compression(za, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 0);
    }

    TPumpState state{&APump, std::chrono::steady_clock::now()};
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
