#pragma once
// The long steps' pumping of the window, and worker threads for the steps that use the whole machine
// (archive build, extraction). Workers never touch a window; the calling thread keeps pumping the
// window while it waits for them.

#include <chrono>
#include <cstddef>
#include <functional>
#include <utility>

namespace cb5 {

// How often a long step lets the window's messages run: well inside the 50 ms the window needs.
inline constexpr std::chrono::milliseconds PumpInterval{20};

// Calls APump when AInterval has passed since it last returned (or since the throttle was made);
// an empty pump is never called.
class TPumpThrottle {
public:
    explicit TPumpThrottle(std::function<void()> APump, std::chrono::milliseconds AInterval = PumpInterval)
        : FPump(std::move(APump)), FInterval(AInterval) {}

    void Tick() {
        if (FPump && std::chrono::steady_clock::now() - FLast >= FInterval) {
            FPump();
            FLast = std::chrono::steady_clock::now();
        }
    }

private:
    std::function<void()> FPump;
    std::chrono::milliseconds FInterval;
    std::chrono::steady_clock::time_point FLast = std::chrono::steady_clock::now();
};

// One a core but one: that core is left to the window's thread, whose pumps must not wait for a
// time slice while every other core compresses or extracts.
unsigned DefaultWorkerCount();

// One worker's job on item i; false stops the handing out of further items.
using TWorkItem = std::function<bool(size_t)>;

// Runs the items 0 .. ACount-1 on AWorkers threads (0: DefaultWorkerCount()), never more than there
// are items. Each thread first makes its own work function (so it can hold its own handles and
// buffers). After one item fails or raises, no further items are handed out. The calling thread calls
// APump at least every AInterval until every thread has ended; the first exception of a worker (or of
// the pump, or of starting a thread) is raised on the calling thread once all threads have been joined.
void RunOnWorkers(size_t ACount, unsigned AWorkers, const std::function<TWorkItem()>& AMakeWorker,
                  const std::function<void()>& APump, std::chrono::milliseconds AInterval = PumpInterval);

} // namespace cb5
