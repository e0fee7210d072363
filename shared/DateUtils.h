#pragma once
// Local date and time, and the OLE Automation date (days since 30 December 1899).

#include <functional>

namespace cb5 {

using TDateTime = double;

struct TLocalTime {
    int Year = 1899, Month = 12, Day = 30;
    int Hour = 0, Minute = 0, Second = 0, Millisecond = 0;
};

// The range of the dates: the whole of 0001-01-01 (negative values count the time of day forwards
// from the day's start) up to the end of 9999-12-31.
inline constexpr TDateTime MinDateTime = -693593.0;
inline constexpr TDateTime MaxDateTime = 2958465.99999999;

TLocalTime LocalNow();
TDateTime ToDateTime(const TLocalTime& t);
// Raises EConvertError "'<value>' is not a valid date and time" for a value outside the range
// (NaN and the infinities included) or one that rounds to a millisecond past its end.
TLocalTime FromDateTime(TDateTime value);

// A source of the local time; tests give their own to move the clock.
using TClock = std::function<TLocalTime()>;

} // namespace cb5
