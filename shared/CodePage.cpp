/*
 * Converts text between UTF-8, UTF-16 and an 8-bit code page. UTF-8 input is decoded one code
 * point at a time by NextCodePoint, and UTF-8 output is built by AppendUtf8, so both directions
 * share one set of rules. On Windows the code page conversions go through UTF-16 and the system's
 * conversion calls; elsewhere they map code points directly to Windows-1252 bytes. No state is
 * kept between calls, and malformed UTF-8 yields a substitute character instead of an error.
 */
#include "CodePage.h"

#include <cstdint>

#ifdef _WIN32
#include <windows.h>
#endif

namespace cb5 {

namespace {

constexpr char32_t Replacement = 0xFFFD;

// Decodes one code point; malformed input gives U+FFFD and consumes one byte.
char32_t NextCodePoint(std::string_view s, size_t& i) {
    auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(i);
    if (c < 0x80) {
        ++i;
        return c;
    }
    // The leading bits of the first byte give the sequence length; 0 marks a stray continuation
    // byte or an invalid lead byte. The length is checked against the end of the text before
    // further bytes are read.
    int len = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    if (len == 0 || i + len > s.size()) {
        ++i;
        return Replacement;
    }
    // The mask keeps the payload bits of the lead byte. For E2 82 AC the length is 3, the mask
    // 0x0F and the start value 2; the two following bytes make it 0x82 and then 0x20AC.
    char32_t cp = c & (0x7F >> len);
    for (int k = 1; k < len; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) {
            ++i;
            return Replacement;
        }
        cp = (cp << 6) | (b(i + k) & 0x3F);
    }
    static constexpr char32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
    // Rejects overlong forms, surrogates and values above the Unicode range. C0 80 would decode to
    // 0, below the minimum 0x80 for two bytes, so it gives one U+FFFD here and another for the 80
    // left over.
    if (cp < minimum[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return Replacement;
    }
    i += len;
    return cp;
}

void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

#ifndef _WIN32
// Windows-1252 bytes 0x80..0x9F; the five bytes the page leaves undefined map to the C1 controls,
// as Windows itself maps them.
constexpr char16_t Cp1252High[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                     0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                     0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                     0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

char ToCp1252(char32_t cp) {
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF))
        return static_cast<char>(cp);
    // U+2122 is found at index 25 and becomes byte 0x99; a character not in the table becomes a
    // question mark.
    for (int k = 0; k < 32; ++k)
        if (Cp1252High[k] == cp)
            return static_cast<char>(0x80 + k);
    return '?';
}
#endif

} // namespace

std::u16string Utf8ToUtf16(std::string_view utf8) {
    std::u16string out;
    out.reserve(utf8.size());
    for (size_t i = 0; i < utf8.size();) {
        char32_t cp = NextCodePoint(utf8, i);
        if (cp >= 0x10000) {
            // Code points above 0xFFFF need two units: U+1F600 leaves 0xF600, which splits into
            // D83D and DE00.
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

std::string Utf16ToUtf8(std::u16string_view utf16) {
    std::string out;
    out.reserve(utf16.size());
    for (size_t i = 0; i < utf16.size(); ++i) {
        char32_t cp = utf16[i];
        // A high surrogate is joined only with a low one directly after it, and the extra
        // increment skips that second unit.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
            utf16[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = Replacement;
        }
        AppendUtf8(out, cp);
    }
    return out;
}

#ifdef _WIN32

std::wstring Utf8ToWide(std::string_view utf8) {
    const std::u16string utf16 = Utf8ToUtf16(utf8);
    return std::wstring(utf16.begin(), utf16.end());
}

std::string WideToUtf8(std::wstring_view wide) {
    return Utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(wide.data()), wide.size()));
}

std::string Utf8ToAnsi(std::string_view utf8) {
    std::u16string wide = Utf8ToUtf16(utf8);
    // The Windows conversion call fails on a zero length, so empty text is answered first.
    if (wide.empty())
        return {};
    auto w = reinterpret_cast<const wchar_t*>(wide.data());
    // The first call only measures. Because the length is passed explicitly, no terminator is
    // counted or written.
    int n = WideCharToMultiByte(CP_ACP, 0, w, static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_ACP, 0, w, static_cast<int>(wide.size()), out.data(), n, nullptr, nullptr);
    return out;
}

std::string AnsiToUtf8(std::string_view ansi) {
    if (ansi.empty())
        return {};
    int n = MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()), nullptr, 0);
    std::u16string wide(static_cast<size_t>(n), u'\0');
    MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()),
                        reinterpret_cast<wchar_t*>(wide.data()), n);
    return Utf16ToUtf8(wide);
}

#else

std::string Utf8ToAnsi(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (size_t i = 0; i < utf8.size();)
        out += ToCp1252(NextCodePoint(utf8, i));
    return out;
}

std::string AnsiToUtf8(std::string_view ansi) {
    std::string out;
    out.reserve(ansi.size());
    for (char ch : ansi) {
        auto c = static_cast<unsigned char>(ch);
        // Outside 0x80 to 0x9F the byte value is already the code point; byte 0x99 reads table
        // entry 25, U+2122.
        AppendUtf8(out, c >= 0x80 && c < 0xA0 ? Cp1252High[c - 0x80] : c);
    }
    return out;
}

#endif

} // namespace cb5
