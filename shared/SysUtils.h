#pragma once
// Error classes and small text/path helpers shared by every unit.

#include <cstdint>
#include <stdexcept>
#include <string>

namespace cb5 {

#ifdef _WIN32
inline constexpr char PathDelim = '\\';
#else
inline constexpr char PathDelim = '/';
#endif

// Base of the errors the support code raises; the message is UTF-8.
class Exception : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    std::string Message() const { return what(); }
};

// An operating-system error carrying the Windows error code of the failed call.
// Message: "System Error.  Code: %d." CR LF + the system text, or
// "A call to an OS function failed" for code 0.
class EOSError : public Exception {
public:
    EOSError(uint32_t code, const std::string& message) : Exception(message), ErrorCode(code) {}
    uint32_t ErrorCode;
};

// The system's text for a Windows error code, trailing blanks, control characters and full stops cut.
std::string SysErrorMessage(uint32_t code);

// Builds the EOSError for a Windows error code, with the system's text for it.
EOSError MakeOSError(uint32_t code);
[[noreturn]] void RaiseLastOSError(uint32_t code);

// "'%s' is not a valid integer value"
class EConvertError : public Exception {
public:
    using Exception::Exception;
};

// A file that exists could not be opened: "Cannot open file "<path>". <reason>"
class EFOpenError : public Exception {
public:
    using Exception::Exception;
};

// A file could not be created or replaced: "Cannot create file "<path>". <reason>"
class EFCreateError : public Exception {
public:
    using Exception::Exception;
};

// The two file errors with their messages; the reason is the system's text for the failure.
EFOpenError MakeFileOpenError(const std::string& path, const std::string& reason);
EFCreateError MakeFileCreateError(const std::string& path, const std::string& reason);

// Appends the platform delimiter unless the text already ends in one (an empty text gets one).
std::string IncludeTrailingPathDelimiter(const std::string& path);
// The file-name part: everything after the last delimiter (both "\" and "/" on Windows; ":" too there).
std::string ExtractFileName(const std::string& path);
// CR, LF or NUL in a text that goes into a command line would split or cut the command.
bool HoldsLineBreakOrNul(const std::string& text);
// Cuts leading and trailing blanks and control characters.
std::string Trim(const std::string& text);
// ASCII-only case-insensitive comparisons.
std::string UpperCaseAscii(std::string text);
bool SameTextAscii(const std::string& a, const std::string& b);
bool ContainsTextAscii(const std::string& haystack, const std::string& needle);

} // namespace cb5
