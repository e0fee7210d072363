#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: the native suite, the Windows
# suite under Wine, and the native suite once more under AddressSanitizer and UndefinedBehaviorSanitizer.
# Ends with one summary of the whole run; the exit status is non-zero when anything failed.
#   CB5_SKIP_WINE=1         leave out the Wine part
#   CB5_SKIP_SANITIZERS=1   leave out the sanitizer part
set -uo pipefail
cd "$(dirname "$0")/.."

tools/install-deps.sh || exit 1

jobs=$(nproc)
logs=build/test-logs
mkdir -p "$logs"
passed=0 failed=0
broken=()

# Adds a part's ctest summary to the whole run's; a part that ends without one counts as one failure.
count_part() {
    local part=$1 log=$2 status=$3 line total part_failed
    line=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1)
    if [ -z "$line" ]; then
        broken+=("$part: no tests ran (exit status $status)")
        failed=$((failed + 1))
        return
    fi
    part_failed=$(sed -E 's/.* ([0-9]+) tests? failed .*/\1/' <<<"$line")
    total=$(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"$line")
    passed=$((passed + total - part_failed))
    failed=$((failed + part_failed))
    if [ "$part_failed" -eq 0 ] && [ "$status" -ne 0 ]; then
        broken+=("$part: its tests passed, yet it ended with exit status $status")
        failed=$((failed + 1))
    fi
}

# Configures and builds a preset, then runs its tests; the dummy servers' suites see only their own
# processes (tools/own-pid-namespace).
native_part() {
    local part=$1 preset=$2 timeout=$3 log=$logs/$2.log status=0
    echo "== $part (preset $preset)"
    if ! { cmake --preset "$preset" >/dev/null && cmake --build --preset "$preset" -j "$jobs"; }; then
        broken+=("$part: the build failed")
        failed=$((failed + 1))
        return
    fi
    tools/own-pid-namespace ctest --preset "$preset" -j "$jobs" --timeout "$timeout" 2>&1 | tee "$log"
    status=${PIPESTATUS[0]}
    count_part "$part" "$log" "$status"
}

native_part "Native suite" default 600

if [ "${CB5_SKIP_WINE:-0}" != 1 ]; then
    echo "== Windows suite under Wine"
    CB5_SKIP_DEPS=1 tools/test-windows.sh 2>&1 | tee "$logs/mingw.log"
    count_part "Windows suite under Wine" "$logs/mingw.log" "${PIPESTATUS[0]}"
fi

if [ "${CB5_SKIP_SANITIZERS:-0}" != 1 ]; then
    start=$(date +%s)
    native_part "Native suite under the sanitizers" asan 1200
    echo "== the sanitizer part took $(($(date +%s) - start)) s"
fi

echo
echo "== The whole run"
for line in "${broken[@]}"; do
    echo "FAILED: $line"
done
total=$((passed + failed))
percent=0
[ "$total" -eq 0 ] || percent=$((passed * 100 / total))
echo "$percent% tests passed, $failed tests failed out of $total"
[ "$failed" -eq 0 ] && [ "$total" -gt 0 ]
