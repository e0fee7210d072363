#!/bin/sh
# Memory and responsiveness of the archive writer: packs a folder holding one large file
# (SIZE_MB, default 1024) and prints time, peak RSS and the longest gap between window pumps.
# Usage: bench/archive_bench.sh [build folder]
set -eu
BUILD=${1:-build/default}
SIZE_MB=${SIZE_MB:-1024}
cmake --build "$BUILD" --target sendvault_archive_bench
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
mkdir "$WORK/src"
# Half random, half repetitive: deflate has real work on both kinds of block.
head -c $((SIZE_MB / 2 * 1048576)) /dev/urandom > "$WORK/src/random.db"
yes "Callbook 5 record" | head -c $((SIZE_MB / 2 * 1048576)) > "$WORK/src/text.db"
"$BUILD/uploader/sendvault_archive_bench" "$WORK/src" "$WORK/out.zip"
