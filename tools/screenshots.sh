#!/usr/bin/env bash
# Photographs every page and box of Sendvault and Fetchvault into a folder of PNG files, for a
# person to look at: the window suites' screenshot tests run under Xvfb with a small window
# manager, so that each shot carries its frame and title bar as a desktop shows them.
#
#   tools/screenshots.sh [FOLDER]   FOLDER defaults to screenshots/ in the checkout (replaced)
#   --prebuilt DIR                  take the test programs from the build folder DIR; build nothing
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=
OUT=$ROOT/screenshots
while [ $# -gt 0 ]; do
    case $1 in
    --prebuilt) BUILD=$(realpath "${2:?--prebuilt needs a folder}"); shift ;;
    -h | --help) sed -n '2,8p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) OUT=$1 ;;
    esac
    shift
done
OUT=$(realpath -m "$OUT")

if [ -z "$BUILD" ]; then
    "$ROOT/tools/install-deps.sh"
    (cd "$ROOT" && cmake --preset default >/dev/null &&
        cmake --build --preset default --target uploader_tests downloader_tests)
    BUILD=$ROOT/build/default
fi
rm -rf -- "$OUT"
mkdir -p "$OUT"

# The suites run in a process namespace of their own: the wizard stops any callbook5server it sees,
# and servers that other programs on this machine run must not be among them.
# shellcheck disable=SC2016
xvfb-run -a -s "-screen 0 1280x1024x24" unshare --pid --fork --mount-proc bash -c '
    out=$1 build=$2
    jwm >/dev/null 2>&1 &
    wm=$!
    sleep 1
    status=0
    for suite in uploader downloader; do
        CB5_TEST_QPA=xcb CB5_SCREENSHOT_DIR=$out "$build/tests/$suite/${suite}_tests" \
            --gtest_also_run_disabled_tests --gtest_filter="Screenshots.*" >"$out/$suite.log" 2>&1 ||
            { status=1; echo "screenshots: the $suite shots failed, see $out/$suite.log" >&2; }
    done
    kill "$wm" 2>/dev/null || true
    exit $status' _ "$OUT" "$BUILD"
echo "Screenshots in $OUT:"
ls "$OUT" | grep '\.png$' | sed 's/^/    /'
