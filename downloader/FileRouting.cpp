/*
 * Creates folders, lists extracted files and replaces files without exposing a partial copy.
 * ReplaceFileWhole reads the source in chunks and hands them to a TReplacingFile, which writes to
 * a temporary file in the target's folder. Commit gives that file the old one's owner and mode
 * where it can, then renames it over the target. Until the rename succeeds, an exception leaves
 * the old target in place and the destructor removes the temporary. System errors are raised as
 * exceptions carrying the system's text, except in CreateFolderExclusive, which returns a status.
 */
#include "FileRouting.h"

#include "CommonMethods.h"
#include "FileIO.h"
#include "SysUtils.h"
#include "Workers.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace cb5 {

namespace {

// 4 MiB. With the 1 MiB buffer of ReplaceFileWhole, a durable file is synced after every fourth
// full chunk.
constexpr size_t SyncChunk = 4 << 20;

std::string SystemText(int AErrno) {
    return std::generic_category().message(AErrno);
}

std::string FolderOf(const std::string& APath) {
    const size_t at = APath.find_last_of(PathDelim == '\\' ? "\\/:" : "/");
    return at == std::string::npos ? std::string() : APath.substr(0, at);
}

} // namespace

std::string LocalFileName(const std::string& ARemoteName) {
    // Both slashes and the colon count on every platform, so "pub/out\db.zip" gives "db.zip". A
    // name that ends in a separator gives an empty result.
    const size_t at = ARemoteName.find_last_of("\\/:");
    return at == std::string::npos ? ARemoteName : ARemoteName.substr(at + 1);
}

TFolderCreation CreateFolderExclusive(const std::string& APath) {
    const std::string parent = FolderOf(APath);
    if (!parent.empty())
        ForceDirectories(parent);
#ifdef _WIN32
    std::error_code ec;
    if (fs::create_directory(ToPath(APath), ec))
        return TFolderCreation::Created;
    return !ec && fs::exists(ToPath(APath)) ? TFolderCreation::AlreadyExists : TFolderCreation::Failed;
#else
    // The creation itself is the test, so no other process can slip in between a check and the
    // mkdir. EEXIST is also reported when the existing item is a file.
    if (::mkdir(APath.c_str(), 0700) == 0)
        return TFolderCreation::Created;
    return errno == EEXIST ? TFolderCreation::AlreadyExists : TFolderCreation::Failed;
#endif
}

void CreateFolderWithParents(const std::string& APath) {
    std::error_code ec;
    const fs::path path = ToPath(APath);
    if (fs::is_directory(path, ec))
        return;
    fs::create_directories(path, ec);
    if (ec)
        throw EOSError(static_cast<uint32_t>(ec.value()),
                       "Unable to create directory \"" + APath + "\". " + ec.message());
}

std::vector<std::string> ListTopLevelFiles(const std::string& AFolder) {
    std::error_code ec;
    fs::directory_iterator it(ToPath(AFolder), ec);
    if (ec)
        throw EFOpenError("Cannot open folder \"" + AFolder + "\". " + ec.message());
    std::vector<std::string> names;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        // symlink_status does not follow links, so a link to a regular file is left out.
        if (it->symlink_status(ec).type() == fs::file_type::regular) {
            const std::u8string name = it->path().filename().u8string();
            names.emplace_back(name.begin(), name.end());
        }
    }
    // A failed increment turns the iterator into the end iterator, so the loop stops as if
    // finished; only ec tells the two cases apart.
    if (ec)
        throw EFOpenError("Cannot list folder \"" + AFolder + "\". " + ec.message());
    std::sort(names.begin(), names.end());
    std::vector<std::string> files;
    files.reserve(names.size());
    for (const std::string& name : names)
        files.push_back(AFolder + PathDelim + name);
    return files;
}

bool IsConfigurationFile(const std::string& AFullPath) {
    // The match is on any part of the path, so a folder whose name holds this text makes every
    // file below it a configuration file.
    return ContainsTextAscii(AFullPath, "DBConfig.config");
}

TReplacingFile::TReplacingFile(const std::string& ATarget, bool ADurable)
    : FTarget(ATarget), FDurable(ADurable) {
#ifndef _WIN32
    // A rename would replace even a read-only file; a copy over one must fail, as it does on Windows.
    struct stat existing {};
    // Refused only when no write bit is set at all: 0444 & 0222 is 0, while 0644 & 0222 leaves
    // 0200 and passes. A missing target passes too.
    if (::stat(ATarget.c_str(), &existing) == 0 && S_ISREG(existing.st_mode) &&
        (existing.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
        Fail(EACCES);
#endif
    // The temporary must be in the target's own folder, since a rename cannot cross file systems.
    const std::string folder = FolderOf(ATarget);
    const std::string prefix =
        (folder.empty() ? std::string() : folder + PathDelim) + "." + LocalFileName(ATarget);
    for (int attempt = 0; attempt < 100 && !FFile; ++attempt) {
        FTempPath = prefix + "." + GetRandomLetters(8) + ".tmp";
        // The "x" mode fails if the name is already taken, so no existing file is overwritten.
        // Only that failure draws another name, up to 100 times.
        FFile = std::fopen(FTempPath.c_str(), "wbx");
        if (!FFile && errno != EEXIST)
            break;
    }
    if (!FFile) {
        // Saved first, because later calls may change errno.
        const int error = errno;
        FTempPath.clear();
        Fail(error);
    }
}

TReplacingFile::~TReplacingFile() {
    // Closed before removal, as Windows does not delete a file that stdio still holds open.
    if (FFile)
        std::fclose(static_cast<std::FILE*>(FFile));
    if (!FTempPath.empty())
        std::remove(FTempPath.c_str());
}

void TReplacingFile::Fail(int AErrno) {
    throw MakeFileCreateError(FTarget, SystemText(AErrno));
}

void TReplacingFile::Write(const char* AData, size_t ACount) {
    auto* file = static_cast<std::FILE*>(FFile);
    if (ACount && std::fwrite(AData, 1, ACount, file) != ACount)
        Fail(errno ? errno : EIO);
#ifndef _WIN32
    // Syncing as we go keeps the final sync short, so the window is not frozen at the end of a large file.
    FUnsynced += ACount;
    if (FDurable && FUnsynced >= SyncChunk) {
        FUnsynced = 0;
        if (std::fflush(file) != 0 || ::fdatasync(::fileno(file)) != 0)
            Fail(errno ? errno : EIO);
    }
#endif
}

void TReplacingFile::Commit() {
    auto* file = static_cast<std::FILE*>(FFile);
    // Cleared at once so that the destructor cannot close the file a second time if Fail throws
    // below. Neither Write nor Commit may be called after this.
    FFile = nullptr;
    int error = 0;
    if (std::fflush(file) != 0)
        error = errno;
#ifndef _WIN32
    // The server may run as another user: the replacement keeps the old file's owner and mode.
    struct stat old {};
    if (!error && ::stat(FTarget.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
        // The owner is set before the mode, because changing the owner can clear the set-user and
        // set-group bits. A refused change of owner is tolerated, as an ordinary user may not give
        // files away.
        [[maybe_unused]] const int owned = ::fchown(::fileno(file), old.st_uid, old.st_gid);
        ::fchmod(::fileno(file), old.st_mode & 07777);
    }
    if (!error && FDurable && ::fsync(::fileno(file)) != 0)
        error = errno;
#endif
    // The file is closed whatever happened before, and the first error is the one kept. Closing
    // can itself report a failed write, so it comes before the rename.
    if (std::fclose(file) != 0 && !error)
        error = errno;
    if (error)
        Fail(error);
    std::error_code ec;
    fs::rename(ToPath(FTempPath), ToPath(FTarget), ec);
    if (ec)
        throw MakeFileCreateError(FTarget, ec.message());
    // An empty path tells the destructor that there is nothing left to remove.
    FTempPath.clear();
}

void ReplaceFileWhole(const std::string& ASource, const std::string& ATarget,
                      const std::function<void()>& APump) {
    // Opened before the target, so a missing source fails without creating a temporary file.
    std::FILE* source = std::fopen(ASource.c_str(), "rb");
    if (!source)
        throw MakeFileOpenError(ASource, SystemText(errno));
    struct Closer {
        std::FILE* f;
        ~Closer() { std::fclose(f); }
    } closer{source};

    TReplacingFile target(ATarget, true);
    std::vector<char> buffer(1 << 20);
    TPumpThrottle pump(APump);
    for (;;) {
        const size_t got = std::fread(buffer.data(), 1, buffer.size(), source);
        // Zero means either the end or a read error. Throwing on the error skips Commit, so a
        // truncated copy never replaces the target.
        if (got == 0) {
            if (std::ferror(source))
                throw EFOpenError("Cannot read file \"" + ASource + "\". " + SystemText(errno ? errno : EIO));
            break;
        }
        target.Write(buffer.data(), got);
        pump.Tick();
    }
    target.Commit();
}

} // namespace cb5
