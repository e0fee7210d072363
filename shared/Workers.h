#pragma once
// How many worker threads a long step runs beside the window's thread.

#include <thread>

namespace cb5 {

// One a core but one: that core is left to the window's thread, whose pumps must not wait for a
// time slice while every other core compresses or extracts.
inline unsigned DefaultWorkerCount() {
    const unsigned cores = std::thread::hardware_concurrency();
    return cores > 2 ? cores - 1 : 1;
}

} // namespace cb5
