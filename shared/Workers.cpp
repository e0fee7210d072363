/*
 * Spreads numbered items over threads while the calling thread keeps pumping. Threads claim items
 * from a shared counter until it runs out or a stop flag is set; a mutex guards the count of
 * running threads and the first failure.
 */
#include "Workers.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace cb5 {

unsigned DefaultWorkerCount() {
    const unsigned cores = std::thread::hardware_concurrency();
    // The core count may be reported as 0, which gives one worker, as 1 and 2 do; 8 cores give 7.
    return cores > 2 ? cores - 1 : 1;
}

void RunOnWorkers(size_t ACount, unsigned AWorkers, const std::function<TWorkItem()>& AMakeWorker,
                  const std::function<void()>& APump, std::chrono::milliseconds AInterval) {
    const unsigned workers =
        static_cast<unsigned>(std::min<size_t>(AWorkers ? AWorkers : DefaultWorkerCount(), ACount));
    if (workers == 0)
        return;
    std::atomic<size_t> next{0};
    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::condition_variable finished;
    unsigned running = 0;
    std::exception_ptr failure;
    // Takes the mutex itself, so it must not be called with the mutex held. Later errors are
    // dropped.
    auto keepFirst = [&](std::exception_ptr error) {
        const std::lock_guard lock(mutex);
        if (!failure)
            failure = error;
        stop = true;
    };

    std::vector<std::thread> threads;
    threads.reserve(workers);
    TPumpThrottle throttle(APump, AInterval);
    for (unsigned w = 0; w < workers; ++w) {
        // Starting many threads on a loaded machine takes long enough to be felt by the window.
        try {
            throttle.Tick();
        } catch (...) {
            keepFirst(std::current_exception());
            break;
        }
        try {
            {
                // Counted before the thread starts, because a quick thread could otherwise
                // decrement first. The handler below takes it back if starting fails.
                const std::lock_guard lock(mutex);
                ++running;
            }
            threads.emplace_back([&] {
                try {
                    const TWorkItem work = AMakeWorker();
                    // The stop flag is read before an item is claimed; items already under way run
                    // to their end.
                    for (size_t i; !stop && (i = next++) < ACount;)
                        if (!work(i))
                            stop = true;
                } catch (...) {
                    keepFirst(std::current_exception());
                }
                const std::lock_guard lock(mutex);
                --running;
                finished.notify_one();
            });
        } catch (...) {
            {
                const std::lock_guard lock(mutex);
                --running;
            }
            keepFirst(std::current_exception());
            break;
        }
    }

    std::unique_lock lock(mutex);
    while (running > 0) {
        finished.wait_for(lock, AInterval);
        // The pump runs unlocked, so that workers can finish and keepFirst can lock.
        lock.unlock();
        try {
            if (APump)
                APump();
        } catch (...) {
            keepFirst(std::current_exception());
        }
        lock.lock();
    }
    lock.unlock();
    // The threads use this function's locals, and destroying an unjoined thread would terminate
    // the program.
    for (auto& thread : threads)
        thread.join();
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace cb5
