/*
 * Answers questions about folders, file versions, error texts, the clock and the program's own
 * path through Win32 calls. Text is UTF-8 for the callers and wide for Windows, converted inside
 * each function. A failed lookup comes back as an empty string or false. The functions share no
 * state and need no order of calls; FileVersion turns to ExecutablePath when its path is empty.
 */
#include "platform/Platform.h"

#include "CodePage.h"

#include <vector>

#include <windows.h>

#include <shlobj.h>

namespace cb5::platform {

std::string SpecialFolderPath(int32_t csidl) {
    // MAX_PATH characters, and "create" false so that a missing folder is never made.
    std::vector<wchar_t> buffer(MAX_PATH, L'\0');
    if (!SHGetSpecialFolderPathW(nullptr, buffer.data(), csidl, FALSE))
        return {};
    buffer.back() = L'\0';
    return WideToUtf8(buffer.data());
}

std::string TempPath() {
    wchar_t buffer[MAX_PATH + 1] = {};
    DWORD n = GetTempPathW(MAX_PATH, buffer);
    // A longer path reports the size it needs and fills nothing.
    if (n == 0 || n > MAX_PATH)
        return {};
    return WideToUtf8(std::wstring_view(buffer, n));
}

bool FileVersion(const std::string& path, uint16_t version[4]) {
    const std::wstring file = Utf8ToWide(path.empty() ? ExecutablePath() : path);
    DWORD handle = 0;
    DWORD size = GetFileVersionInfoSizeW(file.c_str(), &handle);
    if (size == 0)
        return false;
    std::vector<unsigned char> data(size);
    if (!GetFileVersionInfoW(file.c_str(), 0, size, data.data()))
        return false;
    VS_FIXEDFILEINFO* info = nullptr;
    UINT length = 0;
    // info points into data and is not freed on its own; it is valid only while data lives.
    if (!VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&info), &length) || !info ||
        length < sizeof(VS_FIXEDFILEINFO))
        return false;
    // Each 32-bit half holds two parts, high word first: 0x00050002 and 0x00000011 give 5, 2, 0,
    // 17.
    version[0] = HIWORD(info->dwFileVersionMS);
    version[1] = LOWORD(info->dwFileVersionMS);
    version[2] = HIWORD(info->dwFileVersionLS);
    version[3] = LOWORD(info->dwFileVersionLS);
    return true;
}

std::string SysErrorMessage(uint32_t code) {
    wchar_t* text = nullptr;
    DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                 FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    if (n == 0 || !text)
        return {};
    std::string result = WideToUtf8(std::wstring_view(text, n));
    // FORMAT_MESSAGE_ALLOCATE_BUFFER made Windows allocate the text, which the caller must release
    // with LocalFree.
    LocalFree(text);
    return result;
}

uint32_t ClockSeed() {
    LARGE_INTEGER counter;
    if (QueryPerformanceCounter(&counter))
        return static_cast<uint32_t>(counter.QuadPart);
    return GetTickCount();
}

std::string ExecutablePath() {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0)
            return {};
        // A path that was cut off reports the full buffer size, so only a smaller n is complete.
        // Otherwise the buffer doubles: 260, 520, 1040.
        if (n < buffer.size())
            return WideToUtf8(std::wstring_view(buffer.data(), n));
        buffer.resize(buffer.size() * 2);
    }
}

} // namespace cb5::platform
