/*
 * Checks how RunOnWorkers hands out item numbers, calls the pump, passes on exceptions and stops
 * early. The work items count in atomics because several threads run them at once, and the tests
 * read the counts once RunOnWorkers has returned or thrown.
 */
#include "Workers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace cb5;
using namespace std::chrono_literals;

TEST(Workers, EveryItemRunsOnceAndThePumpRunsOnTheCallingThread) {
    std::vector<std::atomic<int>> done(200);
    const auto caller = std::this_thread::get_id();
    int pumps = 0;
    bool pumpElsewhere = false;
    RunOnWorkers(
        done.size(), 6,
        [&] {
            return TWorkItem([&](size_t i) {
                // With 200 items on 6 threads the run takes over 30 ms, well beyond the 5ms passed
                // below, so the pump gets its turn.
                std::this_thread::sleep_for(1ms);
                ++done[i];
                return true;
            });
        },
        [&] {
            ++pumps;
            pumpElsewhere |= std::this_thread::get_id() != caller;
        },
        5ms);
    for (const auto& d : done)
        EXPECT_EQ(d, 1);
    EXPECT_GT(pumps, 0);
    EXPECT_FALSE(pumpElsewhere);
}

TEST(Workers, AWorkersExceptionReachesTheCallerAfterEveryThreadEnded) {
    std::atomic<int> started{0}, running{0};
    // Starts as true, so the check below also fails when no exception arrives.
    bool stillRunning = true;
    try {
        RunOnWorkers(1000, 4,
                     [&] {
                         return TWorkItem([&](size_t i) {
                             ++running;
                             ++started;
                             std::this_thread::sleep_for(1ms);
                             // Lowered before the throw, so a count above zero in the handler
                             // means another thread is still inside an item.
                             --running;
                             if (i == 10)
                                 throw std::bad_alloc();
                             return true;
                         });
                     },
                     {});
        ADD_FAILURE() << "the worker's exception was lost";
    } catch (const std::bad_alloc&) {
        stillRunning = running != 0;
    }
    EXPECT_FALSE(stillRunning);
    EXPECT_LT(started, 1000) << "no further items after the failure";
}

TEST(Workers, AFalseResultStopsTheHandingOut) {
    std::atomic<int> ran{0};
    // Items 0 to 4 return true and item 5 returns false, which makes six runs; a single worker
    // keeps that count exact.
    RunOnWorkers(1000, 1, [&] { return TWorkItem([&](size_t i) { return ++ran, i < 5; }); }, {});
    EXPECT_EQ(ran, 6);
}
