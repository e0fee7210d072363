#!/bin/sh
# Memory and responsiveness of the install's extraction and copy: a repaired archive holding one
# large file (SIZE_MB, default 1024) is extracted and copied; prints time, peak RSS and the
# longest gap between window pumps. Usage: bench/extract_bench.sh [build folder]
set -eu
BUILD=${1:-build/default}
SIZE_MB=${SIZE_MB:-1024}
cmake --build "$BUILD" --target fetchvault_extract_bench
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
mkdir "$WORK/src" "$WORK/temp"
head -c $((SIZE_MB / 2 * 1048576)) /dev/urandom > "$WORK/src/random.db"
yes "Callbook 5 record" | head -c $((SIZE_MB / 2 * 1048576)) > "$WORK/src/text.db"
echo "<config/>" > "$WORK/src/DBConfig.config"
(cd "$WORK/src" && zip -q -r "$WORK/temp/CODE.zip" .)
rm -rf "$WORK/src"
"$BUILD/downloader/fetchvault_extract_bench" "$WORK/temp/CODE.zip" "$WORK/temp" "$WORK/dest"
