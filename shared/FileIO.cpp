#include "FileIO.h"

#include "SysUtils.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <random>

#ifdef _WIN32
#include "CodePage.h"
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace cb5 {

namespace fs = std::filesystem;

fs::path ToPath(const std::string& utf8) {
    // The char8_t string tells std::filesystem that the bytes are UTF-8; a plain string would be
    // read in the platform's native narrow encoding.
    return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

void ForceDirectories(const std::string& path) {
    std::error_code ec;
    // The error_code overload reports failure without throwing, and the code is dropped, so a
    // missing folder only shows when a file in it is opened.
    fs::create_directories(ToPath(path), ec);
}

namespace {

#ifdef _WIN32

// Must run before another system call, such as CloseHandle, can replace the thread's last error.
std::string LastErrorText() {
    return SysErrorMessage(GetLastError());
}

bool WriteAll(HANDLE h, const char* data, size_t size) {
    size_t done = 0;
    while (done < size) {
        DWORD chunk = static_cast<DWORD>(std::min<size_t>(size - done, 1u << 30));
        DWORD written = 0;
        if (!WriteFile(h, data + done, chunk, &written, nullptr))
            return false;
        done += written;
    }
    return true;
}

#else

// Maps common errno values to the error numbering that the Windows branch gets from GetLastError.
// Several causes share one message; values outside the list use the C library's own text.
std::string ErrnoText(int err) {
    switch (err) {
    case ENOENT:
        return SysErrorMessage(2);
    case ENOTDIR:
        return SysErrorMessage(3);
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
        return SysErrorMessage(5);
    case EBUSY:
    case ETXTBSY:
        return SysErrorMessage(32);
    case ENOSPC:
        return SysErrorMessage(112);
    case ENAMETOOLONG:
        return SysErrorMessage(206);
    default:
        return std::strerror(err);
    }
}

bool WriteAll(int fd, const char* data, size_t size) {
    size_t done = 0;
    while (done < size) {
        ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

#endif

// A fixed-length name, so that it fits wherever the file's own name does.
std::string TempNameIn(const std::string& folder) {
    static thread_local std::mt19937 random(
        std::random_device{}() ^
        static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
    std::string name = ".~";
    for (int i = 0; i < 8; ++i)
        name += static_cast<char>('a' + random() % 26);
    return (folder.empty() ? std::string() : folder + PathDelim) + name + ".tmp";
}

std::string FolderOf(const std::string& path) {
#ifdef _WIN32
    const size_t at = path.find_last_of("\\/");
#else
    const size_t at = path.find_last_of('/');
#endif
    return at == std::string::npos ? std::string() : at == 0 ? path.substr(0, 1) : path.substr(0, at);
}

} // namespace

void TFileReplacement::Fail(const std::string& reason) {
    throw MakeFileCreateError(FPath, reason);
}

void WriteWholeFile(const std::string& path, const std::string& bytes) {
    TFileReplacement file(path);
    file.Write(bytes.data(), bytes.size());
    file.Commit();
}

#ifdef _WIN32

bool ReadWholeFile(const std::string& path, std::string& bytes) {
    const std::wstring w = Utf8ToWide(path);
    HANDLE h = CreateFileW(w.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        DWORD err = GetLastError();
        // Whatever keeps the name from being found (a missing folder, a file on the path, a folder
        // that cannot be searched, a bad name) counts as no file.
        if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND ||
            GetFileAttributesW(w.c_str()) == INVALID_FILE_ATTRIBUTES)
            return false;
        throw MakeFileOpenError(path, SysErrorMessage(err));
    }
    bytes.clear();
    char buf[65536];
    for (;;) {
        DWORD n = 0;
        if (!ReadFile(h, buf, sizeof buf, &n, nullptr)) {
            std::string reason = LastErrorText();
            CloseHandle(h);
            throw MakeFileOpenError(path, reason);
        }
        if (n == 0)
            break;
        bytes.append(buf, n);
    }
    CloseHandle(h);
    return true;
}

TFileReplacement::TFileReplacement(const std::string& path) : FPath(path), FTarget(path) {
    const DWORD attributes = GetFileAttributesW(Utf8ToWide(FTarget).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        Fail(SysErrorMessage(ERROR_ACCESS_DENIED));
    const std::string folder = FolderOf(FTarget);
    HANDLE h = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < 100 && h == INVALID_HANDLE_VALUE; ++attempt) {
        FTempPath = TempNameIn(folder);
        h = CreateFileW(Utf8ToWide(FTempPath).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS)
            break;
    }
    if (h == INVALID_HANDLE_VALUE) {
        std::string reason = LastErrorText();
        FTempPath.clear();
        Fail(reason);
    }
    FHandle = h;
}

TFileReplacement::~TFileReplacement() {
    if (FHandle)
        CloseHandle(static_cast<HANDLE>(FHandle));
    if (!FTempPath.empty())
        DeleteFileW(Utf8ToWide(FTempPath).c_str());
}

void TFileReplacement::Write(const char* data, size_t count) {
    if (!WriteAll(static_cast<HANDLE>(FHandle), data, count))
        Fail(LastErrorText());
}

void TFileReplacement::Commit() {
    HANDLE h = static_cast<HANDLE>(FHandle);
    FHandle = nullptr;
    bool ok = FlushFileBuffers(h) != 0;
    std::string reason = ok ? std::string() : LastErrorText();
    CloseHandle(h);
    if (!ok)
        Fail(reason);
    const std::wstring temp = Utf8ToWide(FTempPath), target = Utf8ToWide(FTarget);
    // A read-only file stays read-only: the move below is refused for it, as a rewrite in place is.
    const DWORD attributes = GetFileAttributesW(target.c_str());
    const DWORD kept = attributes == INVALID_FILE_ATTRIBUTES
                           ? 0
                           : attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                           FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
    if (kept)
        SetFileAttributesW(temp.c_str(), kept);
    if (!MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        Fail(LastErrorText());
    FTempPath.clear();
}

void AppendToFile(const std::string& path, const std::string& bytes) {
    const std::wstring w = Utf8ToWide(path);
    HANDLE h = CreateFileW(w.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    bool created = false;
    if (h == INVALID_HANDLE_VALUE) {
        DWORD err = GetLastError();
        if (err != ERROR_FILE_NOT_FOUND)
            throw MakeFileOpenError(path, SysErrorMessage(err));
        h = CreateFileW(w.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE)
            throw MakeFileCreateError(path, LastErrorText());
        created = true;
    }
    bool ok = SetFilePointer(h, 0, nullptr, FILE_END) != INVALID_SET_FILE_POINTER &&
              WriteAll(h, bytes.data(), bytes.size());
    std::string reason = ok ? std::string() : LastErrorText();
    CloseHandle(h);
    if (!ok) {
        if (created)
            throw MakeFileCreateError(path, reason);
        throw MakeFileOpenError(path, reason);
    }
}

#else

bool ReadWholeFile(const std::string& path, std::string& bytes) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        // Whatever keeps the name from being found (a missing folder, a plain file or a loop on the
        // path, a folder that cannot be searched, a name too long) counts as no file.
        struct stat st {};
        if (err == ENOENT || ::stat(path.c_str(), &st) != 0)
            return false;
        throw MakeFileOpenError(path, ErrnoText(err));
    }
    bytes.clear();
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            int err = errno;
            ::close(fd);
            throw MakeFileOpenError(path, ErrnoText(err));
        }
        if (n == 0)
            break;
        bytes.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return true;
}

TFileReplacement::TFileReplacement(const std::string& path) : FPath(path), FTarget(path) {
    struct stat st {};
    if (::lstat(FTarget.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        std::error_code ec;
        const fs::path real = fs::canonical(ToPath(FTarget), ec);
        if (!ec) {
            const std::u8string text = real.u8string();
            FTarget.assign(text.begin(), text.end());
        }
    }
    if (::stat(FTarget.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            Fail(ErrnoText(EISDIR));
        // A rename would replace a file we may not write; refuse it as a rewrite in place would.
        if (::access(FTarget.c_str(), W_OK) != 0)
            Fail(ErrnoText(errno));
        // A device or a pipe (an ini linked to /dev/null) is written to, never replaced by a file.
        if (!S_ISREG(st.st_mode)) {
            FFd = ::open(FTarget.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
            if (FFd < 0)
                Fail(ErrnoText(errno));
            return;
        }
    }
    const std::string folder = FolderOf(FTarget);
    for (int attempt = 0; attempt < 100 && FFd < 0; ++attempt) {
        FTempPath = TempNameIn(folder);
        FFd = ::open(FTempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (FFd < 0 && errno != EEXIST)
            break;
    }
    if (FFd < 0) {
        const int err = errno;
        FTempPath.clear();
        Fail(ErrnoText(err));
    }
}

TFileReplacement::~TFileReplacement() {
    if (FFd >= 0)
        ::close(FFd);
    if (!FTempPath.empty())
        ::unlink(FTempPath.c_str());
}

void TFileReplacement::Write(const char* data, size_t count) {
    if (!WriteAll(FFd, data, count))
        Fail(ErrnoText(errno ? errno : EIO));
}

void TFileReplacement::Commit() {
    const int fd = FFd;
    FFd = -1;
    if (FTempPath.empty()) { // written in place
        if (::close(fd) != 0)
            Fail(ErrnoText(errno));
        return;
    }
    int err = 0;
    struct stat old {};
    if (::stat(FTarget.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
        [[maybe_unused]] const int owned = ::fchown(fd, old.st_uid, old.st_gid);
        if (::fchmod(fd, old.st_mode & 07777) != 0)
            err = errno;
    }
    if (!err && ::fsync(fd) != 0)
        err = errno;
    if (::close(fd) != 0 && !err)
        err = errno;
    if (!err && ::rename(FTempPath.c_str(), FTarget.c_str()) != 0)
        err = errno;
    if (err)
        Fail(ErrnoText(err));
    FTempPath.clear();
    // The rename itself reaches the disk with the folder.
    const std::string folder = FolderOf(FTarget);
    const int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

void AppendToFile(const std::string& path, const std::string& bytes) {
    bool created = false;
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) {
        if (errno != ENOENT)
            throw MakeFileOpenError(path, ErrnoText(errno));
        fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
        if (fd < 0)
            throw MakeFileCreateError(path, ErrnoText(errno));
        created = true;
    }
    // One write of the whole line: with O_APPEND the kernel places it at the end atomically.
    bool ok = WriteAll(fd, bytes.data(), bytes.size());
    int err = errno;
    ::close(fd);
    if (!ok) {
        if (created)
            throw MakeFileCreateError(path, ErrnoText(err));
        throw MakeFileOpenError(path, ErrnoText(err));
    }
}

#endif

} // namespace cb5
