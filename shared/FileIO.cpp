/*
 * Reads, replaces and appends to files in whole byte strings, with one implementation for Windows
 * and one for POSIX. Both follow the same pattern: open, loop until the bytes are moved, keep the
 * system's error, close, and then raise an open or create error that carries the path and a
 * reason. A missing file is an ordinary outcome for reading and a cue to create for appending.
 * Nothing stays open between calls.
 */
#include "FileIO.h"

#include "SysUtils.h"

#include <cerrno>
#include <cstring>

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

bool WriteAll(HANDLE h, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        // WriteFile takes a 32-bit count, so large data goes out in pieces of at most 1 GiB; 2.5
        // GiB takes at least three calls.
        DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 30));
        DWORD written = 0;
        if (!WriteFile(h, bytes.data() + done, chunk, &written, nullptr))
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

bool WriteAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        // A call interrupted by a signal is repeated, and a short write continues from the bytes
        // already done. A result of zero counts as failure, since the loop could otherwise spin
        // forever.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

#endif

} // namespace

#ifdef _WIN32

bool ReadWholeFile(const std::string& path, std::string& bytes) {
    const std::wstring w = Utf8ToWide(path);
    HANDLE h = CreateFileW(w.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        DWORD err = GetLastError();
        // A missing folder counts as a missing file. The caller's string is left untouched in that
        // case, because it is cleared only after a successful open.
        if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND)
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

void WriteWholeFile(const std::string& path, const std::string& bytes) {
    const std::wstring w = Utf8ToWide(path);
    // The share mode of 0 keeps others out while the file is written. CREATE_ALWAYS empties an
    // existing file at the open, so the bytes must be the complete new contents.
    HANDLE h = CreateFileW(w.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        throw MakeFileCreateError(path, LastErrorText());
    bool ok = WriteAll(h, bytes);
    // The reason is fetched before the handle is closed, and only for a failed write.
    std::string reason = ok ? std::string() : LastErrorText();
    CloseHandle(h);
    if (!ok)
        throw MakeFileCreateError(path, reason);
}

void AppendToFile(const std::string& path, const std::string& bytes) {
    const std::wstring w = Utf8ToWide(path);
    HANDLE h = CreateFileW(w.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    bool created = false;
    if (h == INVALID_HANDLE_VALUE) {
        DWORD err = GetLastError();
        // Only a missing file leads to creation; a missing folder, for example, is raised as an
        // open error.
        if (err != ERROR_FILE_NOT_FOUND)
            throw MakeFileOpenError(path, SysErrorMessage(err));
        // CREATE_NEW fails if another process has created the file since the first attempt, and
        // that failure is raised as a create error.
        h = CreateFileW(w.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE)
            throw MakeFileCreateError(path, LastErrorText());
        created = true;
    }
    // The pointer of a newly opened file stands at the start, so it must be moved to the end
    // before writing.
    bool ok = SetFilePointer(h, 0, nullptr, FILE_END) != INVALID_SET_FILE_POINTER && WriteAll(h, bytes);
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
        // ENOENT also covers a missing parent folder. Other failures, such as denied access, are
        // raised.
        if (errno == ENOENT)
            return false;
        throw MakeFileOpenError(path, ErrnoText(errno));
    }
    bytes.clear();
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            // errno is saved first, because close may change it.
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

void WriteWholeFile(const std::string& path, const std::string& bytes) {
    // The process's umask reduces the mode 0666 for a new file; O_TRUNC empties an existing one at
    // the open.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        throw MakeFileCreateError(path, ErrnoText(errno));
    bool ok = WriteAll(fd, bytes);
    int err = errno;
    // Some file systems report a write error only at close, so a failing close fails the whole
    // write. An earlier write error keeps precedence.
    if (::close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (!ok)
        throw MakeFileCreateError(path, ErrnoText(err));
}

void AppendToFile(const std::string& path, const std::string& bytes) {
    bool created = false;
    // Opening without O_CREAT first shows whether the file existed, which later decides between an
    // open and a create error.
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) {
        if (errno != ENOENT)
            throw MakeFileOpenError(path, ErrnoText(errno));
        // Without O_EXCL, a file that another process created in the meantime is simply opened,
        // and O_APPEND puts these bytes after its contents.
        fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
        if (fd < 0)
            throw MakeFileCreateError(path, ErrnoText(errno));
        created = true;
    }
    // One write of the whole line: with O_APPEND the kernel places it at the end atomically.
    bool ok = WriteAll(fd, bytes);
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
