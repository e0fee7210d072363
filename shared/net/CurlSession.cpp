#include "CurlSession.h"

#include <mutex>
#include <stdexcept>

namespace cb5::net {

namespace {
// Short waits keep the caller's window responsive; the pump never waits longer than this.
constexpr int kWaitMs = 20;
constexpr auto kPumpInterval = std::chrono::milliseconds(10);
} // namespace

void EnsureCurlGlobal() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

CurlSession::CurlSession() {
    EnsureCurlGlobal();
    FMulti = curl_multi_init();
    FEasy = curl_easy_init();
    if (!FMulti || !FEasy) {
        curl_easy_cleanup(FEasy);
        curl_multi_cleanup(FMulti);
        throw std::runtime_error("libcurl could not be initialised");
    }
}

CurlSession::~CurlSession() {
    // The easy handle goes first so its connection is closed through the multi's cache.
    curl_easy_cleanup(FEasy);
    curl_multi_cleanup(FMulti);
}

void CurlSession::PumpIfDue() {
    if (!Pump)
        return;
    const auto now = Clock::now();
    if (now - FLastPump < kPumpInterval)
        return;
    FLastPump = now;
    Callback(false, [this] {
        Pump();
        return true;
    });
}

CURLcode CurlSession::Run(const std::function<Stop()>& stopCheck, Stop& stoppedBy) {
    stoppedBy = Stop::None;
    FPending = nullptr;
    curl_multi_add_handle(FMulti, FEasy);
    CURLcode result = CURLE_OK;
    bool done = false;
    while (!done) {
        int running = 0;
        const CURLMcode mc = curl_multi_perform(FMulti, &running);
        if (mc != CURLM_OK) {
            result = CURLE_FAILED_INIT;
            break;
        }
        int queued = 0;
        while (CURLMsg* msg = curl_multi_info_read(FMulti, &queued)) {
            if (msg->msg == CURLMSG_DONE && msg->easy_handle == FEasy) {
                result = msg->data.result;
                done = true;
            }
        }
        if (done)
            break;
        stoppedBy = FPending ? Stop::Failed : stopCheck();
        if (stoppedBy != Stop::None) {
            result = CURLE_ABORTED_BY_CALLBACK;
            break;
        }
        curl_multi_poll(FMulti, nullptr, 0, kWaitMs, nullptr);
        PumpIfDue();
    }
    // Removing an unfinished transfer closes its connection, so nothing of it is left behind.
    curl_multi_remove_handle(FMulti, FEasy);
    if (FPending) {
        auto pending = FPending;
        FPending = nullptr;
        std::rethrow_exception(pending);
    }
    if (done && stoppedBy == Stop::None && result == CURLE_ABORTED_BY_CALLBACK)
        stoppedBy = stopCheck();
    return result;
}

} // namespace cb5::net
