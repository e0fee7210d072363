/*
 * Divides both counts by the same whole number, so large totals fit the bar's int range.
 */
#include "ScaledProgress.h"

#include <QProgressBar>

#include <algorithm>
#include <limits>

namespace cb5 {

TScaledRange ScaleProgress(int64_t done, int64_t total) {
    if (total <= 0)
        return {1, 0};
    done = std::clamp<int64_t>(done, 0, total);
    constexpr int64_t limit = std::numeric_limits<int>::max();
    // 3,000,000,000 gives divisor 2 and maximum 1,500,000,000; totals below the limit keep divisor
    // 1 and stay exact.
    const int64_t divisor = total / limit + 1;
    return {static_cast<int>(total / divisor), static_cast<int>(done / divisor)};
}

void ScaledProgress(QProgressBar* bar, int64_t done, int64_t total) {
    const TScaledRange r = ScaleProgress(done, total);
    if (bar->minimum() != 0 || bar->maximum() != r.Maximum)
        bar->setRange(0, r.Maximum);
    bar->setValue(r.Value);
}

} // namespace cb5
