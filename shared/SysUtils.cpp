/*
 * Builds the error objects with their fixed message forms and supplies small path and text
 * helpers. The text helpers work on bytes and treat only ASCII letters as having case, so UTF-8
 * sequences pass through them unchanged.
 */
#include "SysUtils.h"

#include "platform/Platform.h"

#include <algorithm>

namespace cb5 {

std::string SysErrorMessage(uint32_t code) {
    std::string text = platform::SysErrorMessage(code);
    // System texts end in a full stop and a line break; messages put neither after them.
    while (!text.empty() && (static_cast<unsigned char>(text.back()) <= ' ' || text.back() == '.'))
        text.pop_back();
    return text;
}

EOSError MakeOSError(uint32_t code) {
    // Code 0 means no error was recorded, so there is no system text to look up.
    if (code == 0)
        return EOSError(0, "A call to an OS function failed");
    return EOSError(code, "System Error.  Code: " + std::to_string(code) + ".\r\n" + SysErrorMessage(code));
}

void RaiseLastOSError(uint32_t code) {
    throw MakeOSError(code);
}

EFOpenError MakeFileOpenError(const std::string& path, const std::string& reason) {
    return EFOpenError("Cannot open file \"" + path + "\". " + reason);
}

EFCreateError MakeFileCreateError(const std::string& path, const std::string& reason) {
    return EFCreateError("Cannot create file \"" + path + "\". " + reason);
}

static bool IsDelimiter(char c) {
#ifdef _WIN32
    return c == '\\' || c == '/';
#else
    // A backslash is an ordinary file-name character here.
    return c == '/';
#endif
}

std::string IncludeTrailingPathDelimiter(const std::string& path) {
    if (!path.empty() && IsDelimiter(path.back()))
        return path;
    return path + PathDelim;
}

std::string ExtractFileName(const std::string& path) {
    // Walks back until pos stands just behind the last delimiter. A path that ends in one gives an
    // empty name.
    size_t pos = path.size();
    while (pos > 0) {
        char c = path[pos - 1];
#ifdef _WIN32
        if (c == '\\' || c == '/' || c == ':')
            break;
#else
        if (c == '/')
            break;
#endif
        --pos;
    }
    return path.substr(pos);
}

bool HoldsLineBreakOrNul(const std::string& text) {
    // The length of 3 is needed: without it the string would end before the NUL, which would then
    // never be found.
    return text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

std::string Trim(const std::string& text) {
    size_t b = 0, e = text.size();
    // Without the unsigned cast, UTF-8 bytes from 0x80 up could be negative and be cut as blanks.
    while (b < e && static_cast<unsigned char>(text[b]) <= ' ')
        ++b;
    while (e > b && static_cast<unsigned char>(text[e - 1]) <= ' ')
        --e;
    return text.substr(b, e - b);
}

std::string UpperCaseAscii(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return text;
}

bool SameTextAscii(const std::string& a, const std::string& b) {
    return UpperCaseAscii(a) == UpperCaseAscii(b);
}

bool ContainsTextAscii(const std::string& haystack, const std::string& needle) {
    // An empty needle is found in every haystack.
    return UpperCaseAscii(haystack).find(UpperCaseAscii(needle)) != std::string::npos;
}

} // namespace cb5
