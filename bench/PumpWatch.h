#pragma once
// Times the gaps between a driver's pump calls: the longest few, each with when it began, tell a
// steady slow pump from one stall (the window must never freeze for long).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

class TPumpWatch {
public:
    using Clock = std::chrono::steady_clock;

    TPumpWatch() : FStart(Clock::now()), FLast(FStart) {}

    void Pump() {
        const auto now = Clock::now();
        Record(now);
        FLast = now;
        ++FPumps;
    }
    // Starts a new phase: its gaps are timed from now.
    void Restart() {
        FLast = FStart = Clock::now();
        FGaps.clear();
        FPumps = 0;
    }
    // Closes the current gap (up to now) without counting a pump.
    void Finish() { Record(Clock::now()); }

    Clock::time_point Started() const { return FStart; }
    long Pumps() const { return FPumps; }
    double LongestMs() const { return FGaps.empty() ? 0.0 : FGaps.front().Ms; }
    // "longest gap 81.3 ms (at 7.25 s; next 40.2 ms at 3.10 s, 39.9 ms at 0.02 s)"
    std::string Text() const {
        if (FGaps.empty())
            return "longest gap 0.0 ms";
        char buffer[96];
        std::snprintf(buffer, sizeof buffer, "longest gap %.1f ms (at %.2f s", FGaps[0].Ms, FGaps[0].At);
        std::string text = buffer;
        for (size_t i = 1; i < FGaps.size(); ++i) {
            std::snprintf(buffer, sizeof buffer, "%s%.1f ms at %.2f s", i == 1 ? "; next " : ", ",
                          FGaps[i].Ms, FGaps[i].At);
            text += buffer;
        }
        return text + ")";
    }

private:
    struct TGap {
        double Ms, At;
    };
    void Record(Clock::time_point now) {
        const TGap gap{std::chrono::duration<double, std::milli>(now - FLast).count(),
                       std::chrono::duration<double>(FLast - FStart).count()};
        FGaps.push_back(gap);
        std::sort(FGaps.begin(), FGaps.end(), [](const TGap& a, const TGap& b) { return a.Ms > b.Ms; });
        if (FGaps.size() > 3)
            FGaps.pop_back();
    }

    Clock::time_point FStart, FLast;
    std::vector<TGap> FGaps;
    long FPumps = 0;
};
