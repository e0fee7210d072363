#include "FileRouting.h"

#include "CommonMethods.h"
#include "FileIO.h"
#include "SysUtils.h"
#include "Workers.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace cb5 {

namespace {

// A durable file's data is sent to the disk in steps of this size as it is written, so that the
// disk works while the copy goes on and the last flush has little left to wait for.
constexpr uint64_t FlushStep = 8 << 20;
constexpr size_t CopyStep = 64 << 20;

std::string SystemText(int AErrno) {
    return std::generic_category().message(AErrno);
}

#ifdef __linux__
std::optional<mode_t> ProcessUmask() {
    std::FILE* status = std::fopen("/proc/self/status", "re");
    if (!status)
        return std::nullopt;
    std::optional<mode_t> mask;
    char line[256];
    while (!mask && std::fgets(line, sizeof line, status))
        if (std::strncmp(line, "Umask:", 6) == 0)
            mask = static_cast<mode_t>(std::strtoul(line + 6, nullptr, 8));
    std::fclose(status);
    return mask;
}
#endif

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

TReplacingFile::TReplacingFile(const std::string& ATarget, bool ADurable, TNoFile)
    : FTarget(ATarget), FDurable(ADurable) {
#ifndef _WIN32
    // A rename would replace even a read-only file; a copy over one must fail, as it does on Windows.
    struct stat existing {};
    if (::stat(ATarget.c_str(), &existing) == 0 && S_ISREG(existing.st_mode) &&
        (existing.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
        Fail(EACCES);
#endif
}

TReplacingFile::TReplacingFile(const std::string& ATarget, bool ADurable)
    : TReplacingFile(ATarget, ADurable, TNoFile{}) {
    const std::string prefix = TemporaryPrefix();
    for (int attempt = 0; attempt < 100 && !FFile; ++attempt) {
        FTempPath = prefix + "." + GetRandomLetters(8) + ".tmp";
        FFile = std::fopen(FTempPath.c_str(), "wbx");
        if (!FFile && errno != EEXIST)
            break;
    }
    if (!FFile) {
        const int error = errno;
        FTempPath.clear();
        Fail(error);
    }
}

std::string TReplacingFile::TemporaryPrefix() const {
    const std::string folder = FolderOf(FTarget);
    return (folder.empty() ? std::string() : folder + PathDelim) + "." + LocalFileName(FTarget);
}

std::unique_ptr<TReplacingFile> TReplacingFile::Linked(int ASourceFd, const std::string& ASource,
                                                       const std::string& ATarget, bool ADurable) {
#ifdef __linux__
    // Only a plain file with no other name: a second target must not share the first one's data,
    // and the name must be the open file itself, since link() would link a symbolic link as such.
    struct stat source {};
    struct stat named {};
    if (::fstat(ASourceFd, &source) != 0 || !S_ISREG(source.st_mode) || source.st_nlink != 1 ||
        ::lstat(ASource.c_str(), &named) != 0 || named.st_ino != source.st_ino ||
        named.st_dev != source.st_dev)
        return nullptr;
    const std::optional<mode_t> mask = ProcessUmask();
    if (!mask)
        return nullptr;
    std::unique_ptr<TReplacingFile> file(new TReplacingFile(ATarget, ADurable, TNoFile{}));
    // Without an old file to take them from, the owner and mode that a copy created there would get.
    const std::string folder = FolderOf(ATarget);
    struct stat dir {};
    const bool folderGroup =
        ::stat(folder.empty() ? "." : folder.c_str(), &dir) == 0 && (dir.st_mode & S_ISGID) != 0;
    file->FNewOwner = ::geteuid();
    file->FNewGroup = folderGroup ? dir.st_gid : ::getegid();
    file->FNewMode = 0666 & ~*mask;
    const std::string prefix = file->TemporaryPrefix();
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string path = prefix + "." + GetRandomLetters(8) + ".tmp";
        if (::link(ASource.c_str(), path.c_str()) != 0) {
            if (errno == EEXIST)
                continue;
            return nullptr; // another file system, no links there, too many links: the copy will do
        }
        file->FTempPath = path; // removed again by the destructor unless committed
        const int fd = ::fcntl(ASourceFd, F_DUPFD_CLOEXEC, 0);
        file->FFile = fd < 0 ? nullptr : ::fdopen(fd, "rb");
        if (!file->FFile) {
            if (fd >= 0)
                ::close(fd);
            return nullptr;
        }
        file->FLinked = true;
        return file;
    }
#else
    (void)ASourceFd, (void)ASource, (void)ATarget, (void)ADurable;
#endif
    return nullptr;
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
    Written(ACount);
}

void TReplacingFile::Written(size_t ACount) {
    FWritten += ACount;
#ifdef __linux__
    // Start the writeback of each full step, and wait for the one before it: the disk stays busy,
    // and the dirty data of one file never grows to gigabytes that a flush must wait behind.
    if (!FDurable || FWritten - FFlushStarted < FlushStep)
        return;
    auto* file = static_cast<std::FILE*>(FFile);
    if (std::fflush(file) != 0)
        Fail(errno ? errno : EIO);
    const int fd = ::fileno(file);
    const uint64_t end = FWritten - FWritten % FlushStep;
    if (::sync_file_range(fd, static_cast<off_t>(FFlushStarted), static_cast<off_t>(end - FFlushStarted),
                          SYNC_FILE_RANGE_WRITE) != 0)
        Fail(errno);
    if (FFlushStarted >= FlushStep &&
        ::sync_file_range(fd, static_cast<off_t>(FFlushStarted - FlushStep), static_cast<off_t>(FlushStep),
                          SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER) !=
            0)
        Fail(errno);
    FFlushStarted = end;
#endif
}

void TReplacingFile::CopyFrom(int ASourceFd, const std::string& ASource) {
    auto* file = static_cast<std::FILE*>(FFile);
    if (std::fflush(file) != 0)
        Fail(errno ? errno : EIO);
    const int fd = ::fileno(file);
    auto readFailure = [&ASource](int AErrno) {
        return EFOpenError("Cannot read file \"" + ASource + "\". " + SystemText(AErrno));
    };
#ifdef __linux__
    // In the kernel, without a round trip through our memory; file systems that share blocks
    // share them. Not every pair of files allows it: then the copy goes through a buffer.
    for (bool first = true;; first = false) {
        const ssize_t copied = ::copy_file_range(ASourceFd, nullptr, fd, nullptr, CopyStep, 0);
        if (copied > 0) {
            Written(static_cast<size_t>(copied));
            continue;
        }
        if (copied == 0)
            return;
        if (errno == EINTR)
            continue;
        if (!(first && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ||
                        errno == EBADF)))
            Fail(errno);
        break;
    }
#endif
    std::vector<char> buffer(1 << 20);
    for (;;) {
        const ssize_t got = ::read(ASourceFd, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw readFailure(errno);
        if (got == 0)
            return;
        for (size_t done = 0; done < static_cast<size_t>(got);) {
            const ssize_t put = ::write(fd, buffer.data() + done, static_cast<size_t>(got) - done);
            if (put < 0 && errno == EINTR)
                continue;
            if (put < 0)
                Fail(errno);
            done += static_cast<size_t>(put);
        }
        Written(static_cast<size_t>(got));
    }
}

TReplacedFiles::~TReplacedFiles() {
    Finish({});
}

void TReplacedFiles::Add(int AFd) {
    const std::lock_guard lock(FMutex);
    FQueue.push_back(AFd);
    if (!FThread.joinable())
        FThread = std::thread([this] { Loop(); });
    FWake.notify_one();
}

void TReplacedFiles::Loop() {
    std::unique_lock lock(FMutex);
    for (;;) {
        FWake.wait(lock, [this] { return !FQueue.empty() || FDone; });
        if (FQueue.empty())
            return;
        const int fd = FQueue.back();
        FQueue.pop_back();
        lock.unlock();
        ::close(fd);
        lock.lock();
    }
}

void TReplacedFiles::Finish(const std::function<void()>& APump) {
    {
        const std::lock_guard lock(FMutex);
        if (!FThread.joinable())
            return;
        FDone = true;
        FWake.notify_one();
    }
    RunWhilePumping([this] { FThread.join(); }, APump);
    FDone = false;
}

void TReplacingFile::Commit(TReplacedFiles* AReplaced) {
    auto* file = static_cast<std::FILE*>(FFile);
    FFile = nullptr;
    int error = 0;
    if (std::fflush(file) != 0)
        error = errno;
#ifndef _WIN32
    // The server may run as another user: the replacement keeps the old file's owner and mode.
    struct stat old {};
    if (!error && ::stat(FTarget.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
        [[maybe_unused]] const int owned = ::fchown(::fileno(file), old.st_uid, old.st_gid);
        ::fchmod(::fileno(file), old.st_mode & 07777);
    } else if (!error && FLinked) {
        [[maybe_unused]] const int owned = ::fchown(::fileno(file), FNewOwner, FNewGroup);
        ::fchmod(::fileno(file), FNewMode);
    }
    if (!error && FDurable && ::fsync(::fileno(file)) != 0)
        error = errno;
#endif
    if (std::fclose(file) != 0 && !error)
        error = errno;
    if (error)
        Fail(error);
    const int oldFd = AReplaced ? ::open(FTarget.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
    std::error_code ec;
    fs::rename(ToPath(FTempPath), ToPath(FTarget), ec);
    if (ec) {
        if (oldFd >= 0)
            ::close(oldFd);
        throw MakeFileCreateError(FTarget, ec.message());
    }
    FTempPath.clear();
    if (oldFd >= 0)
        AReplaced->Add(oldFd);
}

void RunWhilePumping(const std::function<void()>& AWork, const std::function<void()>& APump) {
    RunOnWorkers(
        1, 1,
        [&AWork] {
            return TWorkItem([&AWork](size_t) {
                AWork();
                return true;
            });
        },
        APump);
}

void ReplaceFileWhole(const std::string& ASource, const std::string& ATarget,
                      const std::function<void()>& APump, TReplacedFiles* AReplaced) {
    RunWhilePumping(
        [&] {
            const int source = ::open(ASource.c_str(), O_RDONLY | O_CLOEXEC);
            if (source < 0)
                throw MakeFileOpenError(ASource, SystemText(errno));
            struct Closer {
                int fd;
                ~Closer() { ::close(fd); }
            } closer{source};
            // On the same file system the target gets the source's data by a link, so the bytes
            // are not written a second time nor freed with the source's folder. Sharing is safe:
            // nothing writes the extracted files (nor the downloaded archive) once they are whole.
            if (const std::unique_ptr<TReplacingFile> linked =
                    TReplacingFile::Linked(source, ASource, ATarget, true)) {
                linked->Commit(AReplaced);
                return;
            }
            TReplacingFile target(ATarget, true);
            target.CopyFrom(source, ASource);
            target.Commit(AReplaced);
        },
        APump);
}

std::error_code RemoveFolderTree(const std::string& AFolder, const std::function<void()>& APump) {
    std::error_code ec;
    RunWhilePumping([&] { fs::remove_all(ToPath(AFolder), ec); }, APump);
    return ec;
}

} // namespace cb5
