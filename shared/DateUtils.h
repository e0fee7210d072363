#pragma once
// Local date and time, and the OLE Automation date (days since 30 December 1899).

#include <functional>

namespace cb5 {

using TDateTime = double;

struct TLocalTime {
    int Year = 1899, Month = 12, Day = 30;
    int Hour = 0, Minute = 0, Second = 0, Millisecond = 0;
};

TLocalTime LocalNow();
TDateTime ToDateTime(const TLocalTime& t);
TLocalTime FromDateTime(TDateTime value);

// A source of the local time; tests give their own to move the clock.
using TClock = std::function<TLocalTime()>;

} // namespace cb5
