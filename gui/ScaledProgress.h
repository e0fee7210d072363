#pragma once
// A QProgressBar holds int values; transfers count signed 64-bit bytes. This maps one onto the
// other without wrapping for 2 GiB and more.

#include <cstdint>

class QProgressBar;

namespace cb5 {

struct TScaledRange {
    int Maximum = 0;
    int Value = 0;
};

// total <= 0 gives an empty bar (0 of 1); done is clamped to 0..total.
TScaledRange ScaleProgress(int64_t done, int64_t total);
// Sets the bar's range 0..Maximum and its value.
void ScaledProgress(QProgressBar* bar, int64_t done, int64_t total);

} // namespace cb5
