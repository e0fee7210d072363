#pragma once
// What the FTP and HTTP clients share: one multi handle driving one easy handle at a time, with
// the caller's pump run between short waits, and user callbacks kept from unwinding through libcurl.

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
    // Runs a user callback from inside a libcurl callback; an exception is kept for Run to rethrow.
    template <class F> bool Guard(F&& f) {
        if (FPending)
            return false;
        try {
            f();
            return true;
        } catch (...) {
            FPending = std::current_exception();
            return false;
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
