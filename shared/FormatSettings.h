#pragma once
// The regional number, date and time formats of the process and the conversions that use them.
// Format patterns use the class library's letters: y, m, d, h, n (minute), s, z, "AMPM";
// "/" stands for DateSeparator and ":" for TimeSeparator; text in quotes is literal.

#include "DateUtils.h"

#include <cstdint>
#include <string>

namespace cb5 {

struct TFormatSettings {
    // The fallback where the locale says nothing regional ("C"/"POSIX"): 1.5, 2024-03-05, 14:07:09.
    std::string DecimalSeparator = ".";
    std::string DateSeparator = "-";
    std::string TimeSeparator = ":";
    std::string ShortDateFormat = "yyyy/mm/dd";
    std::string LongTimeFormat = "hh:nn:ss";
    std::string TimeAMString = "AM";
    std::string TimePMString = "PM";
};

// The process's formats, taken from the user's regional settings at first use (on POSIX the
// LC_NUMERIC and LC_TIME locale named by the environment).
TFormatSettings& FormatSettings();
// Formats from POSIX locale data: the radix character and the strftime date and time patterns.
TFormatSettings FormatSettingsFromPosix(const std::string& radix, const std::string& dateFormat,
                                        const std::string& timeFormat);

std::string FormatDateTime(const std::string& pattern, TDateTime value, const TFormatSettings& fs);
std::string DateToStr(TDateTime value, const TFormatSettings& fs);
std::string TimeToStr(TDateTime value, const TFormatSettings& fs);
// Date and time; the time is left out when it is exactly midnight.
std::string DateTimeToStr(TDateTime value, const TFormatSettings& fs);
bool TryStrToDate(const std::string& text, TDateTime& value, const TFormatSettings& fs);
bool TryStrToTime(const std::string& text, TDateTime& value, const TFormatSettings& fs);
bool TryStrToDateTime(const std::string& text, TDateTime& value, const TFormatSettings& fs);

// Shortest general form with up to 15 significant digits (1.5, 1E20, 1.5E-7).
std::string FloatToStr(double value, const TFormatSettings& fs);
bool TryStrToFloat(const std::string& text, double& value, const TFormatSettings& fs);

// Decimal with optional sign, or hexadecimal after "$", "x", "X", "0x" or "0X" (a 32-bit pattern).
bool TryStrToInt(const std::string& text, int32_t& value);

} // namespace cb5
