#pragma once
// The 8-bit code page of ini and log files: the machine's ANSI code page on Windows,
// Windows-1252 elsewhere. Characters the page lacks become its replacement character.

#include <string>
#include <string_view>

namespace cb5 {

std::string Utf8ToAnsi(std::string_view utf8);
std::string AnsiToUtf8(std::string_view ansi);
// UTF-16 (host order code units) to and from UTF-8; lone surrogates become U+FFFD.
std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);
#ifdef _WIN32
// The same for the wide text of the Windows API calls.
std::wstring Utf8ToWide(std::string_view utf8);
std::string WideToUtf8(std::wstring_view wide);
#endif

} // namespace cb5
