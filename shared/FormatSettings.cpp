/*
 * Converts dates, times and numbers to and from text under the rules in a TFormatSettings. The
 * shared settings are loaded once, from the Windows user locale or the POSIX environment, and both
 * platform notations are first translated into one pattern language. FormatDateTime interprets
 * that language field by field, and the date and time output functions go through it. Parsing does
 * not follow the patterns literally: it takes the field order from ShortDateFormat and the
 * separators from the settings, then checks ranges. The parsers report failure by returning false
 * and write the caller's value only on success.
 */
#include "FormatSettings.h"

#include "SysUtils.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#ifdef _WIN32
#include "CodePage.h"
#include <windows.h>
#else
#include <langinfo.h>
#include <locale.h>
#endif

namespace cb5 {

namespace {

// Folds ASCII letters only, independent of the C locale, so the bytes of multi-byte UTF-8
// characters pass through unchanged.
char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// An empty prefix counts as no match, otherwise an empty AM or PM string would match everywhere.
// The length test comes first so that the loop never indexes past the end of s.
bool StartsWithNoCase(const std::string& s, size_t pos, const std::string& prefix) {
    if (prefix.empty() || pos + prefix.size() > s.size())
        return false;
    for (size_t k = 0; k < prefix.size(); ++k)
        if (Lower(s[pos + k]) != Lower(prefix[k]))
            return false;
    return true;
}

// Adds leading zeros but never cuts digits off: 7 at width 2 gives "07", 2024 at width 2 stays
// "2024".
std::string Pad(int value, size_t width) {
    std::string digits = std::to_string(value);
    return digits.size() < width ? std::string(width - digits.size(), '0') + digits : digits;
}

// Looks through the whole pattern ahead of formatting, because the hour field normally stands
// before the marker and must already know whether to use the 12-hour clock.
bool HasAmPm(const std::string& pattern) {
    for (size_t i = 0; i < pattern.size(); ++i)
        if (StartsWithNoCase(pattern, i, "ampm") || StartsWithNoCase(pattern, i, "am/pm") ||
            StartsWithNoCase(pattern, i, "a/p"))
            return true;
    return false;
}

// Century years are leap years only when divisible by 400: 2000 is one, 1900 is not.
bool IsLeapYear(int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// The month indexes the table directly, so callers must have checked that m lies in 1 to 12.
int DaysInMonth(int y, int m) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && IsLeapYear(y) ? 29 : days[m - 1];
}

// Reads a run of decimal digits at pos; false when there is none or it is too long.
bool ReadNumber(const std::string& s, size_t& pos, int& value, size_t& digits, size_t maxDigits) {
    size_t start = pos;
    value = 0;
    // The digit limit also keeps value far from overflow, as the callers ask for at most 4 digits.
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9' && pos - start < maxDigits)
        value = value * 10 + (s[pos++] - '0');
    digits = pos - start;
    // A digit left over after maxDigits means the number was too long. With a limit of 4, "20245"
    // reads 2024, sees the 5 and fails. pos has moved by then, so a caller has to give up rather
    // than retry from it.
    return digits > 0 && !(pos < s.size() && s[pos] >= '0' && s[pos] <= '9');
}

// Matches exactly, including case, and advances pos only on a match. An empty literal never
// matches, so an empty separator cannot make a loop believe it has read something. pos may equal
// s.size() but must not exceed it, since compare would throw.
bool ReadLiteral(const std::string& s, size_t& pos, const std::string& literal) {
    if (literal.empty() || s.compare(pos, literal.size(), literal) != 0)
        return false;
    pos += literal.size();
    return true;
}

// The order of year, month and day in a date pattern, as "ymd", "dmy", "mdy"...
std::string DateOrder(const std::string& pattern) {
    std::string order;
    char quote = 0;
    for (char ch : pattern) {
        // Letters inside quotes are literal text and must not count as fields, so everything up to
        // the matching quote character is skipped.
        if (quote) {
            if (ch == quote)
                quote = 0;
            continue;
        }
        if (ch == '"' || ch == '\'') {
            quote = ch;
            continue;
        }
        char c = Lower(ch);
        // Only the first occurrence of each letter counts, so "dd/mm/yyyy" gives "dmy".
        if ((c == 'y' || c == 'm' || c == 'd') && order.find(c) == std::string::npos)
            order += c;
    }
    // A pattern that lacks one of the three fields gives no usable order and falls back to year,
    // month, day. Callers can therefore rely on getting all three letters.
    return order.size() == 3 ? order : "ymd";
}

// Reads two or three numbers split by DateSeparator, assigns them to year, month and day in the
// order of ShortDateFormat, and accepts the result only if that day exists in the calendar.
bool ParseDate(const std::string& text, const TFormatSettings& fs, TDateTime& value) {
    std::string s = Trim(text);
    int n[3] = {0, 0, 0};
    size_t len[3] = {0, 0, 0};
    size_t pos = 0;
    int count = 0;
    while (count < 3) {
        if (!ReadNumber(s, pos, n[count], len[count], 4))
            return false;
        ++count;
        // A missing separator only ends the loop. The check after it rejects the text if
        // characters are left over or fewer than two numbers were read.
        if (pos == s.size() || !ReadLiteral(s, pos, fs.DateSeparator))
            break;
    }
    if (pos != s.size() || count < 2)
        return false;
    std::string order = DateOrder(fs.ShortDateFormat);
    int y = 0, m = 0, d = 0;
    size_t yLen = 4;
    TLocalTime now = LocalNow();
    if (count == 2) { // day and month of the current year
        // The erase cannot miss, as DateOrder always includes 'y'. "dmy" becomes "dm", so "5-3" is
        // 5 March; "ymd" becomes "md", so the same text is 3 May.
        order.erase(order.find('y'), 1);
        y = now.Year;
        m = order[0] == 'm' ? n[0] : n[1];
        d = order[0] == 'm' ? n[1] : n[0];
    } else {
        for (int k = 0; k < 3; ++k) {
            if (order[k] == 'y') {
                y = n[k];
                yLen = len[k];
            } else if (order[k] == 'm') {
                m = n[k];
            } else {
                d = n[k];
            }
        }
        // The typed length matters as well as the value: "24" is expanded, while "0024" stays year
        // 24.
        if (y <= 99 && yLen <= 2) { // two-digit years fall within 50 years before now and after
            // With the current year 2024 the pivot is 1974 and the century base 1900. An entry of
            // 74 gives 1974, while 73 gives 1973, which lies before the pivot and becomes 2073.
            int pivot = now.Year - 50;
            y += pivot / 100 * 100;
            if (y < pivot)
                y += 100;
        }
    }
    // The month must be tested before DaysInMonth uses it as an index; short-circuit evaluation
    // guarantees that. 29 February passes only in a leap year, also when the year was filled in
    // from the clock.
    if (y < 1 || y > 9999 || m < 1 || m > 12 || d < 1 || d > DaysInMonth(y, m))
        return false;
    TLocalTime t;
    t.Year = y;
    t.Month = m;
    t.Day = d;
    value = ToDateTime(t);
    return true;
}

// Strips an AM or PM marker from either end; -1 none, 0 AM, 1 PM.
int TakeAmPm(std::string& s, const TFormatSettings& fs) {
    const std::string am[] = {fs.TimeAMString, "AM"};
    const std::string pm[] = {fs.TimePMString, "PM"};
    for (int which = 0; which < 2; ++which) {
        for (const std::string& marker : which == 0 ? am : pm) {
            // The size test protects the unsigned subtraction below, which would wrap around for a
            // marker longer than the text.
            if (marker.empty() || marker.size() > s.size())
                continue;
            if (StartsWithNoCase(s, s.size() - marker.size(), marker)) {
                s = Trim(s.substr(0, s.size() - marker.size()));
                return which;
            }
            if (StartsWithNoCase(s, 0, marker)) {
                s = Trim(s.substr(marker.size()));
                return which;
            }
        }
    }
    return -1;
}

// Takes the marker off first, then reads hour, minute, second and milliseconds from left to right.
// Missing parts stay zero.
bool ParseTime(const std::string& text, const TFormatSettings& fs, TDateTime& value) {
    std::string s = Trim(text);
    int ampm = TakeAmPm(s, fs);
    int part[4] = {0, 0, 0, 0};
    size_t digits = 0;
    size_t pos = 0;
    int count = 0;
    if (!ReadNumber(s, pos, part[0], digits, 2))
        return false;
    count = 1;
    // A separator commits to another number, so "14:" fails instead of being read as 14 hours.
    while (count < 3 && ReadLiteral(s, pos, fs.TimeSeparator)) {
        if (!ReadNumber(s, pos, part[count], digits, 2))
            return false;
        ++count;
    }
    // Milliseconds are accepted only after hour, minute and second are all present: "14:07:09.250"
    // puts 250 into part[3].
    if (count == 3 && ReadLiteral(s, pos, fs.DecimalSeparator) && !ReadNumber(s, pos, part[3], digits, 3))
        return false;
    // A lone number is a time only with a marker: "7 PM" is accepted, "7" is not.
    if (pos != s.size() || (count == 1 && ampm < 0))
        return false;
    int h = part[0];
    if (ampm >= 0) {
        if (h < 1 || h > 12)
            return false;
        // The remainder maps 12 to 0 before the afternoon offset is added: 12 AM gives 0, 12 PM
        // gives 12 and 7 PM gives 19.
        h = h % 12 + (ampm == 1 ? 12 : 0);
    }
    if (h > 23 || part[1] > 59 || part[2] > 59)
        return false;
    // A time is the fraction of a day, counted here in milliseconds: 6:00 is 21600000 / 86400000 =
    // 0.25.
    value = (((h * 60.0 + part[1]) * 60.0 + part[2]) * 1000.0 + part[3]) / 86400000.0;
    return true;
}

// Declared early because FormatSettings() calls it; the definition for the platform being built
// follows at the end. Both unnamed namespace blocks in this source are one namespace, so the two
// match.
TFormatSettings LoadFormatSettings();

} // namespace

TFormatSettings& FormatSettings() {
    // The static is initialised on the first call, and the language guarantees that this happens
    // once even with several threads. Later changes to the system's regional settings are not
    // picked up, but a change made through the returned reference is seen by every later user.
    static TFormatSettings settings = LoadFormatSettings();
    return settings;
}

// An empty argument means the locale gave no answer, and the matching defaults of TFormatSettings
// stay in place.
TFormatSettings FormatSettingsFromPosix(const std::string& radix, const std::string& dateFormat,
                                        const std::string& timeFormat) {
    TFormatSettings fs;
    if (!radix.empty())
        fs.DecimalSeparator = radix;

    // Turns a strftime pattern into ours; the first literal between fields is the separator.
    auto convert = [](std::string posix, bool isDate, std::string& separator, std::string& out) {
        const std::pair<const char*, const char*> expansions[] = {{"%D", "%m/%d/%y"},
                                                                  {"%F", "%Y-%m-%d"},
                                                                  {"%r", "%I:%M:%S %p"},
                                                                  {"%T", "%H:%M:%S"},
                                                                  {"%R", "%H:%M"}};
        // Composite specifiers are spelled out first, so the loop below handles single fields
        // only. No replacement contains a composite itself, so the search runs dry.
        for (auto [from, to] : expansions)
            for (size_t at; (at = posix.find(from)) != std::string::npos;)
                posix.replace(at, 2, to);
        std::string result, sep, literal;
        bool anyField = false;
        // Text between two fields is a separator candidate and the first one wins. "%d.%m.%Y"
        // becomes "dd/mm/yyyy" with "." as separator. In "%I:%M:%S %p" the blank differs from ":"
        // and is kept as quoted text.
        auto flushLiteral = [&](bool beforeField) {
            if (literal.empty())
                return;
            if (anyField && beforeField && sep.empty())
                sep = literal;
            if (anyField && beforeField && literal == sep)
                result += isDate ? "/" : ":";
            else
                result += "\"" + literal + "\"";
            literal.clear();
        };
        for (size_t i = 0; i < posix.size(); ++i) {
            // A percent sign at the very end has no specifier to introduce and counts as literal
            // text.
            if (posix[i] != '%' || i + 1 == posix.size()) {
                literal += posix[i];
                continue;
            }
            char c = posix[++i];
            // Flags and modifiers are skipped to reach the actual specifier, so "%Od" is handled
            // like "%d".
            while ((c == 'E' || c == 'O' || c == '-' || c == '_' || c == '0') && i + 1 < posix.size())
                c = posix[++i];
            const char* field = nullptr;
            switch (c) {
            case 'd':
                field = "dd";
                break;
            case 'e':
                field = "d";
                break;
            case 'm':
                field = "mm";
                break;
            case 'y':
                field = "yy";
                break;
            case 'Y':
                field = "yyyy";
                break;
            // The 24-hour and 12-hour specifiers share one field; FormatDateTime decides between
            // them by whether the pattern holds a marker such as AMPM.
            case 'H':
            case 'I':
                field = "hh";
                break;
            case 'k':
            case 'l':
                field = "h";
                break;
            case 'M':
                // Minutes need their own letter, as m means the month here.
                field = "nn";
                break;
            case 'S':
                field = "ss";
                break;
            case 'p':
                field = "AMPM";
                break;
            case '%':
                // A doubled percent sign joins the pending literal, so it must not flush it or
                // count as a field.
                literal += '%';
                continue;
            default:
                // Specifiers without a counterpart, such as a weekday name, are dropped. The
                // literal gathered so far is kept and merges with the text that follows.
                continue;
            }
            flushLiteral(true);
            result += field;
            anyField = true;
        }
        // Text after the last field separates nothing, so it is always quoted: "%d.%m.%Y." ends in
        // a quoted ".".
        flushLiteral(false);
        // Without a recognised field the pattern would print the same text for every value, so the
        // defaults are kept.
        if (!anyField)
            return;
        out = result;
        // Fields that touch, as in "%H%M", give no separator, and the default remains for parsing.
        if (!sep.empty())
            separator = sep;
    };
    if (!dateFormat.empty())
        convert(dateFormat, true, fs.DateSeparator, fs.ShortDateFormat);
    if (!timeFormat.empty())
        convert(timeFormat, false, fs.TimeSeparator, fs.LongTimeFormat);
    return fs;
}

// Walks the pattern once. Quoted text and AM/PM markers are handled first; otherwise a run of
// equal letters forms one field, whose length selects the padding.
std::string FormatDateTime(const std::string& pattern, TDateTime value, const TFormatSettings& fs) {
    TLocalTime t = FromDateTime(value);
    bool twelveHour = HasAmPm(pattern);
    std::string out;
    char lastField = 0;
    for (size_t i = 0; i < pattern.size();) {
        char ch = pattern[i];
        char c = Lower(ch);
        if (ch == '"' || ch == '\'') {
            size_t end = pattern.find(ch, i + 1);
            // An unclosed quote extends to the end of the pattern. The index then moves past the
            // end, which also ends the loop.
            if (end == std::string::npos)
                end = pattern.size();
            out += pattern.substr(i + 1, end - i - 1);
            i = end + 1;
            continue;
        }
        if (c == 'a') {
            bool pm = t.Hour >= 12;
            // "ampm" prints the regional strings. The two slash forms print fixed English letters
            // in the case of the pattern's first letter. Any other 'a' is ordinary text.
            if (StartsWithNoCase(pattern, i, "ampm")) {
                out += pm ? fs.TimePMString : fs.TimeAMString;
                i += 4;
            } else if (StartsWithNoCase(pattern, i, "am/pm")) {
                bool upper = ch == 'A';
                out += pm ? (upper ? "PM" : "pm") : (upper ? "AM" : "am");
                i += 5;
            } else if (StartsWithNoCase(pattern, i, "a/p")) {
                bool upper = ch == 'A';
                out += pm ? (upper ? "P" : "p") : (upper ? "A" : "a");
                i += 3;
            } else {
                out += ch;
                ++i;
            }
            continue;
        }
        size_t run = 1;
        while (i + run < pattern.size() && Lower(pattern[i + run]) == c)
            ++run;
        switch (c) {
        case 'y':
            out += run <= 2 ? Pad(t.Year % 100, 2) : Pad(t.Year, 4);
            break;
        case 'm':
            // An m directly after an hour field means minutes: "hh:mm" prints the minute, "mm/dd"
            // the month. Separators and literals in between do not matter, because only fields
            // update lastField.
            if (lastField == 'h')
                out += run == 1 ? std::to_string(t.Minute) : Pad(t.Minute, 2);
            else
                out += run == 1 ? std::to_string(t.Month) : Pad(t.Month, 2);
            break;
        case 'd':
            out += run == 1 ? std::to_string(t.Day) : Pad(t.Day, 2);
            break;
        case 'h': {
            // On the 12-hour clock both midnight and noon show as 12, and 13 becomes 1.
            int h = twelveHour ? (t.Hour % 12 == 0 ? 12 : t.Hour % 12) : t.Hour;
            out += run == 1 ? std::to_string(h) : Pad(h, 2);
            break;
        }
        case 'n':
            out += run == 1 ? std::to_string(t.Minute) : Pad(t.Minute, 2);
            break;
        case 's':
            out += run == 1 ? std::to_string(t.Second) : Pad(t.Second, 2);
            break;
        case 'z':
            out += run == 1 ? std::to_string(t.Millisecond) : Pad(t.Millisecond, 3);
            break;
        case '/':
            for (size_t k = 0; k < run; ++k)
                out += fs.DateSeparator;
            break;
        case ':':
            for (size_t k = 0; k < run; ++k)
                out += fs.TimeSeparator;
            break;
        default:
            out.append(run, ch);
            break;
        }
        if (c == 'y' || c == 'm' || c == 'd' || c == 'h' || c == 'n' || c == 's' || c == 'z')
            lastField = c;
        i += run;
    }
    return out;
}

std::string DateToStr(TDateTime value, const TFormatSettings& fs) {
    return FormatDateTime(fs.ShortDateFormat, value, fs);
}

std::string TimeToStr(TDateTime value, const TFormatSettings& fs) {
    return FormatDateTime(fs.LongTimeFormat, value, fs);
}

std::string DateTimeToStr(TDateTime value, const TFormatSettings& fs) {
    TLocalTime t = FromDateTime(value);
    // Milliseconds count too, so a value one millisecond past midnight still prints a time,
    // "00:00:00" under the default pattern.
    bool midnight = t.Hour == 0 && t.Minute == 0 && t.Second == 0 && t.Millisecond == 0;
    return midnight ? DateToStr(value, fs) : DateToStr(value, fs) + " " + TimeToStr(value, fs);
}

bool TryStrToDate(const std::string& text, TDateTime& value, const TFormatSettings& fs) {
    return ParseDate(text, fs, value);
}

bool TryStrToTime(const std::string& text, TDateTime& value, const TFormatSettings& fs) {
    return ParseTime(text, fs, value);
}

// Tries the whole text as a date, then each blank as the border between date and time, and last
// the whole text as a time. A date without a time means midnight, which matches what DateTimeToStr
// leaves out.
bool TryStrToDateTime(const std::string& text, TDateTime& value, const TFormatSettings& fs) {
    std::string s = Trim(text);
    TDateTime date = 0, time = 0;
    if (ParseDate(s, fs, date)) {
        value = date;
        return true;
    }
    // The first blank need not be the border. With ". " as date separator, "5. 3. 2024 14:07"
    // fails at the first two blanks and succeeds at the third.
    for (size_t blank = s.find(' '); blank != std::string::npos; blank = s.find(' ', blank + 1)) {
        if (ParseDate(s.substr(0, blank), fs, date) && ParseTime(s.substr(blank + 1), fs, time)) {
            // In a TDateTime below zero the fraction still counts forward in the day but is stored
            // away from zero: 6:00 on day -2 is -2.25, not -1.75.
            value = date >= 0 ? date + time : date - time;
            return true;
        }
    }
    if (ParseTime(s, fs, time)) {
        value = time;
        return true;
    }
    return false;
}

std::string FloatToStr(double value, const TFormatSettings& fs) {
    if (std::isnan(value))
        return "NAN";
    if (std::isinf(value))
        return value < 0 ? "-INF" : "INF";
    // Negative zero compares equal to zero, so it prints without a sign.
    if (value == 0)
        return "0";
    char buf[64];
    // One digit before the point and 14 after it make 15 significant digits. to_chars ignores the
    // C locale, so the point at index 1 can be relied on below.
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific, 14);
    std::string sci(buf, res.ptr);
    bool negative = sci[0] == '-';
    if (negative)
        sci.erase(0, 1);
    size_t e = sci.find('e');
    int exponent = std::atoi(sci.c_str() + e + 1);
    // Joins the digits around the point, so 12.5 becomes "125" with exponent 1. Trailing zeros
    // then go, but at least one digit stays.
    std::string digits = sci.substr(0, 1) + sci.substr(2, e - 2);
    while (digits.size() > 1 && digits.back() == '0')
        digits.pop_back();
    std::string out = negative ? "-" : "";
    double magnitude = std::fabs(value);
    // Plain notation covers up to 15 digits before the separator and values down to 0.00001. 1E14
    // is written out in full, while 1E15 takes the exponent form.
    if (exponent + 1 <= 15 && magnitude >= 0.00001) {
        if (exponent < 0) {
            // For 0.00001 the exponent is -5, which puts four zeros between the separator and the
            // digit 1.
            out += "0" + fs.DecimalSeparator + std::string(static_cast<size_t>(-exponent - 1), '0') + digits;
        } else {
            // 1500 has digits "15" and exponent 3, so two zeros fill up the four whole digits.
            // 12.5 has two whole digits and splits "125" after the 2.
            size_t whole = static_cast<size_t>(exponent) + 1;
            if (digits.size() <= whole)
                out += digits + std::string(whole - digits.size(), '0');
            else
                out += digits.substr(0, whole) + fs.DecimalSeparator + digits.substr(whole);
        }
    } else {
        out += digits.substr(0, 1);
        if (digits.size() > 1)
            out += fs.DecimalSeparator + digits.substr(1);
        out += "E" + std::to_string(exponent);
    }
    return out;
}

// Checks the syntax itself while building a copy with "." as separator, because from_chars knows
// no regional separator. Grouping marks are rejected, and so are the "INF" and "NAN" that
// FloatToStr writes.
bool TryStrToFloat(const std::string& text, double& value, const TFormatSettings& fs) {
    std::string s = Trim(text);
    std::string plain;
    size_t pos = 0;
    // from_chars refuses a leading plus sign, so only a minus is copied.
    if (pos < s.size() && (s[pos] == '+' || s[pos] == '-'))
        plain += s[pos++] == '-' ? "-" : "";
    size_t mantissaDigits = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
        plain += s[pos++];
        ++mantissaDigits;
    }
    if (ReadLiteral(s, pos, fs.DecimalSeparator)) {
        plain += '.';
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
            plain += s[pos++];
            ++mantissaDigits;
        }
    }
    // Digits may stand on either side of the separator, so "5." and ".5" pass, but a separator
    // alone does not.
    if (mantissaDigits == 0)
        return false;
    if (pos < s.size() && (s[pos] == 'e' || s[pos] == 'E')) {
        plain += 'e';
        ++pos;
        if (pos < s.size() && (s[pos] == '+' || s[pos] == '-'))
            plain += s[pos++];
        size_t expDigits = 0;
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
            plain += s[pos++];
            ++expDigits;
        }
        if (expDigits == 0)
            return false;
    }
    if (pos != s.size())
        return false;
    double parsed = 0;
    auto res = std::from_chars(plain.data(), plain.data() + plain.size(), parsed);
    // A number beyond the range of double, such as 1E999, is reported as an error and fails here.
    if (res.ec != std::errc() || res.ptr != plain.data() + plain.size())
        return false;
    value = parsed;
    return true;
}

// Surrounding blanks are not trimmed and make the text invalid. The sign comes before the
// hexadecimal prefix, so "-$10" is -16.
bool TryStrToInt(const std::string& text, int32_t& value) {
    size_t pos = 0;
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-'))
        negative = text[pos++] == '-';
    bool hex = false;
    if (pos < text.size() && (text[pos] == '$' || text[pos] == 'x' || text[pos] == 'X')) {
        hex = true;
        ++pos;
    } else if (pos + 1 < text.size() && text[pos] == '0' && (text[pos + 1] == 'x' || text[pos + 1] == 'X')) {
        hex = true;
        pos += 2;
    }
    // Catches empty text as well as a sign or prefix with no digits after it.
    if (pos == text.size())
        return false;
    uint64_t magnitude = 0;
    size_t significant = 0;
    for (; pos < text.size(); ++pos) {
        char c = text[pos];
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (hex && Lower(c) >= 'a' && Lower(c) <= 'f')
            digit = Lower(c) - 'a' + 10;
        else
            return false;
        // Leading zeros do not use up the limit of eight hexadecimal digits, so "$0000000001" is
        // valid.
        if (magnitude != 0 || digit != 0)
            ++significant;
        magnitude = magnitude * (hex ? 16 : 10) + static_cast<uint64_t>(digit);
        // Testing after every digit keeps magnitude from overflowing, however long the text is.
        // The decimal bound is one above the largest int32_t, because -2147483648 is valid; the
        // positive case is rejected after the loop.
        if (hex ? significant > 8 : magnitude > 2147483648ull)
            return false;
    }
    if (hex) {
        // All 32 bits may be used, so "$FFFFFFFF" gives -1. Negation is done unsigned, where
        // wrapping is well defined.
        uint32_t pattern = static_cast<uint32_t>(magnitude);
        if (negative)
            pattern = 0u - pattern;
        value = static_cast<int32_t>(pattern);
        return true;
    }
    if (!negative && magnitude > 2147483647ull)
        return false;
    // Negates in 64 bits, since 2147483648 does not fit into an int32_t before its sign is
    // changed.
    value =
        negative ? static_cast<int32_t>(-static_cast<int64_t>(magnitude)) : static_cast<int32_t>(magnitude);
    return true;
}

namespace {

#ifdef _WIN32

std::string LocaleText(LCTYPE type) {
    wchar_t buf[100] = {};
    int n = GetLocaleInfoW(LOCALE_USER_DEFAULT, type, buf, 100);
    // The returned length includes the terminating null. 0 means failure and 1 an empty text; both
    // give an empty result, and the caller keeps its default.
    if (n <= 1)
        return {};
    return Utf16ToUtf8(std::u16string(reinterpret_cast<const char16_t*>(buf), static_cast<size_t>(n - 1)));
}

// Windows pictures: d/M/y for dates, h/H/m/s/t for times; the separators become "/" and ":".
std::string FromWindowsPicture(const std::string& picture, const std::string& separator, bool isDate) {
    std::string out;
    for (size_t i = 0; i < picture.size();) {
        // The separator is tested before everything else, so a "." or "-" used as separator
        // becomes the placeholder instead of fixed text.
        if (!separator.empty() && picture.compare(i, separator.size(), separator) == 0) {
            out += isDate ? "/" : ":";
            i += separator.size();
            continue;
        }
        char c = picture[i];
        size_t run = 1;
        while (i + run < picture.size() && picture[i + run] == c)
            ++run;
        if (c == '\'') {
            size_t end = picture.find('\'', i + 1);
            if (end == std::string::npos)
                end = picture.size();
            out += "\"" + picture.substr(i + 1, end - i - 1) + "\"";
            i = end + 1;
            continue;
        }
        // Case matters in these pictures: M is the month and m the minute. Month runs are cut to
        // two letters, so "MMM" prints a number, while year runs keep their length. "h:mm:ss tt"
        // becomes "h:nn:ss AMPM".
        if (isDate && (c == 'd' || c == 'M' || c == 'y'))
            out += std::string(run > 2 && c != 'y' ? 2 : run, Lower(c));
        else if (!isDate && (c == 'h' || c == 'H'))
            out += std::string(run, 'h');
        else if (!isDate && c == 'm')
            out += std::string(run, 'n');
        else if (!isDate && c == 's')
            out += std::string(run, 's');
        else if (!isDate && c == 't')
            out += "AMPM";
        else if (c == ' ' || c == '.' || c == ',' || c == '-')
            out += std::string(run, c);
        else
            out += "\"" + std::string(run, c) + "\"";
        i += run;
    }
    return out;
}

TFormatSettings LoadFormatSettings() {
    TFormatSettings fs;
    if (std::string v = LocaleText(LOCALE_SDECIMAL); !v.empty())
        fs.DecimalSeparator = v;
    // The separators must be loaded before the pictures, since the conversion looks for them in
    // the picture text.
    if (std::string v = LocaleText(LOCALE_SDATE); !v.empty())
        fs.DateSeparator = v;
    if (std::string v = LocaleText(LOCALE_STIME); !v.empty())
        fs.TimeSeparator = v;
    if (std::string v = LocaleText(LOCALE_SSHORTDATE); !v.empty())
        fs.ShortDateFormat = FromWindowsPicture(v, fs.DateSeparator, true);
    if (std::string v = LocaleText(LOCALE_STIMEFORMAT); !v.empty())
        fs.LongTimeFormat = FromWindowsPicture(v, fs.TimeSeparator, false);
    if (std::string v = LocaleText(LOCALE_S1159); !v.empty())
        fs.TimeAMString = v;
    if (std::string v = LocaleText(LOCALE_S2359); !v.empty())
        fs.TimePMString = v;
    return fs;
}

#else

// The locale the environment names for a category, as setlocale(category, "") would pick it.
std::string EnvironmentLocale(const char* category) {
    // LC_ALL overrides the category, which overrides LANG, and an empty variable counts as unset.
    // With LC_ALL unset, LC_TIME decides the dates whatever LANG says.
    for (const char* name : {"LC_ALL", category, "LANG"})
        if (const char* v = std::getenv(name); v && *v)
            return v;
    return {};
}

bool IsRegional(const std::string& name) {
    // The prefix test also catches names such as "C.UTF-8". These carry no regional choice, so the
    // defaults of TFormatSettings apply instead of the C locale's month-first date.
    return !name.empty() && name != "C" && name != "POSIX" && name.rfind("C.", 0) != 0;
}

std::string LangInfo(int mask, const std::string& name, nl_item item) {
    if (!IsRegional(name))
        return {};
    // Opens a separate locale object, so the process-wide locale stays as it is. A locale that is
    // not installed gives an empty result.
    locale_t loc = newlocale(mask, name.c_str(), static_cast<locale_t>(0));
    if (loc == static_cast<locale_t>(0))
        return {};
    // The text belongs to the locale object and must be copied before freelocale.
    std::string value = nl_langinfo_l(item, loc);
    freelocale(loc);
    return value;
}

TFormatSettings LoadFormatSettings() {
    // Numbers and times can name different locales, so each category is looked up separately.
    std::string numeric = EnvironmentLocale("LC_NUMERIC");
    std::string time = EnvironmentLocale("LC_TIME");
    TFormatSettings fs =
        FormatSettingsFromPosix(LangInfo(LC_NUMERIC_MASK, numeric, RADIXCHAR),
                                LangInfo(LC_TIME_MASK, time, D_FMT), LangInfo(LC_TIME_MASK, time, T_FMT));
    // Locales that use the 24-hour clock may define no marker; the defaults "AM" and "PM" then
    // remain.
    if (std::string am = LangInfo(LC_TIME_MASK, time, AM_STR); !am.empty())
        fs.TimeAMString = am;
    if (std::string pm = LangInfo(LC_TIME_MASK, time, PM_STR); !pm.empty())
        fs.TimePMString = pm;
    return fs;
}

#endif

} // namespace

} // namespace cb5
