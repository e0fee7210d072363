#pragma once
// What the FTP and HTTP clients share: one multi handle driving one easy handle at a time, with
// the caller's pump run between short waits and from the data callbacks, and exceptions kept from
// unwinding through libcurl.

#include <curl/curl.h>

#include <chrono>
#include <exception>
#include <functional>

namespace cb5::net {

using Clock = std::chrono::steady_clock;

void EnsureCurlGlobal();

class CurlSession {
public:
    CurlSession();
    ~CurlSession();
    CurlSession(const CurlSession&) = delete;
    CurlSession& operator=(const CurlSession&) = delete;

    CURL* Easy() const { return FEasy; }

    // Why Run ended before libcurl did.
    enum class Stop { None, Aborted, TimedOut, Failed };

    // Runs the easy handle to its end. StopCheck is asked after every step; a non-None answer
    // removes the transfer at once. Returns libcurl's result, or CURLE_ABORTED_BY_CALLBACK when stopped.
    CURLcode Run(const std::function<Stop()>& stopCheck, Stop& stoppedBy);

    // Calls the pump when it is due (at most every few milliseconds).
    void PumpIfDue();

    // Every libcurl callback of ours runs its body through this, and so does the pump: an exception
    // must not unwind through libcurl's C frames, so it is kept, libcurl gets failCode (which ends
    // the transfer) and Run rethrows it once libcurl has returned. Once one is kept, no further
    // body runs.
    template <class R, class F> R Callback(R failCode, F&& body) noexcept {
        if (FPending)
            return failCode;
        try {
            return body();
        } catch (...) {
            FPending = std::current_exception();
            return failCode;
        }
    }
    bool HasPending() const { return static_cast<bool>(FPending); }

    std::function<void()> Pump;

private:
    CURLM* FMulti = nullptr;
    CURL* FEasy = nullptr;
    Clock::time_point FLastPump{};
    std::exception_ptr FPending;
};

} // namespace cb5::net
