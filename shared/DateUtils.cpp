#include "DateUtils.h"

#include "FormatSettings.h"
#include "SysUtils.h"

#include <chrono>
#include <cmath>
#include <ctime>

namespace cb5 {

namespace {

// Days from 1970-01-01 for a proleptic Gregorian date (Howard Hinnant's algorithm).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    // The year is counted from March, so that a leap day falls at its end; January and February
    // belong to the year before.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // Day of the March-based year. For 1899-12-30 this is 275 + 29 = 304, and the function returns
    // -25569.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int& year, int& month, int& day) {
    z += 719468;
    // Subtracting 146096 first makes the division round down for negative day counts.
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    // Undoes the March-based year: day 0 gives year 1969 with month 1, so one is added and the
    // result is 1970-01-01.
    year = static_cast<int>(static_cast<int64_t>(yoe) + era * 400 + (month <= 2));
}

// 1899-12-30, day 0 of the OLE Automation date.
const int64_t OleEpoch = DaysFromCivil(1899, 12, 30);
constexpr int64_t MSecsPerDay = 86400000;

} // namespace

TLocalTime LocalNow() {
    using namespace std::chrono;
    auto now = system_clock::now();
    std::time_t secs = system_clock::to_time_t(now);
    // The milliseconds come from the same clock reading as the seconds, so the two cannot
    // disagree. The remainder is negative for a clock before 1970 and is lifted into 0 to 999.
    auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    if (ms < 0)
        ms += 1000;
    std::tm tm{};
#ifdef _WIN32
    localtime_s(&tm, &secs);
#else
    localtime_r(&secs, &tm);
#endif
    TLocalTime t;
    t.Year = tm.tm_year + 1900;
    t.Month = tm.tm_mon + 1;
    t.Day = tm.tm_mday;
    t.Hour = tm.tm_hour;
    t.Minute = tm.tm_min;
    t.Second = tm.tm_sec;
    t.Millisecond = static_cast<int>(ms);
    return t;
}

TDateTime ToDateTime(const TLocalTime& t) {
    double days = static_cast<double>(
        DaysFromCivil(t.Year, static_cast<unsigned>(t.Month), static_cast<unsigned>(t.Day)) - OleEpoch);
    // 18:00 gives 0.75. Thus 1900-01-01 18:00 is 2.75, while 1899-12-29 06:00 is -1 - 0.25 =
    // -1.25.
    double time = (((t.Hour * 60.0 + t.Minute) * 60.0 + t.Second) * 1000.0 + t.Millisecond) / MSecsPerDay;
    // Before day 0 the fraction still counts forwards through the day, so it is subtracted.
    return days >= 0 ? days + time : days - time;
}

TLocalTime FromDateTime(TDateTime value) {
    auto invalid = [value] {
        return EConvertError("'" + FloatToStr(value, FormatSettings()) + "' is not a valid date and time");
    };
    // Before day 0 the fraction counts forwards from the day's start, so all of the first day is in.
    // Written so that NaN fails it too.
    if (!(value > MinDateTime - 1 && value < std::trunc(MaxDateTime) + 1))
        throw invalid();
    double whole = std::trunc(value);
    int64_t ms = std::llround(std::fabs(value - whole) * MSecsPerDay);
    int64_t days = static_cast<int64_t>(whole);
    if (ms >= MSecsPerDay) { // rounding carried into the next day
        ms -= MSecsPerDay;
        days += value >= 0 ? 1 : -1;
        if (days > static_cast<int64_t>(MaxDateTime) || days < static_cast<int64_t>(MinDateTime))
            throw invalid();
    }
    TLocalTime t;
    CivilFromDays(days + OleEpoch, t.Year, t.Month, t.Day);
    t.Hour = static_cast<int>(ms / 3600000);
    t.Minute = static_cast<int>(ms / 60000 % 60);
    t.Second = static_cast<int>(ms / 1000 % 60);
    t.Millisecond = static_cast<int>(ms % 1000);
    return t;
}

} // namespace cb5
