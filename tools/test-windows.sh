#!/usr/bin/env bash
# Builds the support library and its tests for Windows (mingw-w64) and runs the tests under Wine,
# in a Wine prefix inside the build folder. No display is needed.
set -euo pipefail
cd "$(dirname "$0")/.."

[ "${CB5_SKIP_DEPS:-0}" = 1 ] || tools/install-deps.sh

build=build/mingw
jobs=$(nproc)
cmake --preset mingw >/dev/null
cmake --build --preset mingw -j "$jobs"

wine_tool() {
  command -v "$1" 2>/dev/null || { [ -x "/usr/lib/wine/$1" ] && echo "/usr/lib/wine/$1"; } || {
    echo "test-windows: $1 not found" >&2
    exit 1
  }
}
wine=$(wine_tool wine64)
wineserver=$(wine_tool wineserver)

export WINEPREFIX="$PWD/$build/wineprefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
unset DISPLAY WAYLAND_DISPLAY
# Wine takes the ANSI code page from the locale: this one gives Windows-1252 (the code page
# tests run once more in another locale of their own).
export LC_ALL=C.UTF-8
mkdir -p "$WINEPREFIX"

stop_wine() {
  "$wineserver" -k >/dev/null 2>&1 || true
  "$wineserver" -w >/dev/null 2>&1 || true
}
trap stop_wine EXIT
trap 'exit 130' INT TERM

start=$(date +%s)
# The server first, detached from our output: its helpers would otherwise hold the pipes open.
"$wineserver" -p </dev/null >/dev/null 2>&1
# One boot only: a second service manager makes StartServiceW fail with 1053.
if ! timeout 300 "$wine" wineboot </dev/null >"$build/wineboot.log" 2>&1; then
  echo "test-windows: wineboot failed" >&2
  cat "$build/wineboot.log" >&2
  exit 1
fi
echo "test-windows: Wine prefix ready in $(($(date +%s) - start)) s"

status=0
ctest --preset mingw -j "$jobs" --timeout 300 || status=$?
echo "test-windows: Wine part took $(($(date +%s) - start)) s"
exit $status
