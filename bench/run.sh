#!/usr/bin/env bash
# Measures the archive build, the FTP put and get and the install's extraction and routing against
# the tools users know (zip, 7-Zip, curl, unzip + cp), alternating runs on the same synthetic
# database; wall time and peak memory come from /usr/bin/time -v, the longest pump gap from the
# drivers. Prints the table (bench/report.py) and keeps it in bench/out/report.md.
#
# Usage: bench/run.sh [--size-mib N] [--files N] [--runs N] [--build DIR] [--steps archive,ftp,extract]
#                     [--keep]
#   --size-mib  database size (default 1024)      --files  data files (default 300)
#   --runs      runs of each side (default 2)     --build  build folder (default build/bench, Release)
#   --ftp-runs  runs of each FTP side (default 5: a transfer takes about a second, so noise is large)
#   --steps     which steps (default all)         --keep   keep the database and archives afterwards
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
SIZE_MIB=1024
FILES=300
RUNS=2
FTP_RUNS=5
BUILD=$ROOT/build/bench
STEPS=archive,ftp,extract
KEEP=0
while [ $# -gt 0 ]; do
  case $1 in
    --size-mib) SIZE_MIB=$2; shift 2 ;;
    --files) FILES=$2; shift 2 ;;
    --runs) RUNS=$2; shift 2 ;;
    --ftp-runs) FTP_RUNS=$2; shift 2 ;;
    --build) BUILD=$(realpath -m "$2"); shift 2 ;;
    --steps) STEPS=$2; shift 2 ;;
    --keep) KEEP=1; shift ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
has_step() { case ",$STEPS," in *",$1,"*) return 0 ;; *) return 1 ;; esac; }

for tool in /usr/bin/time zip unzip zipinfo 7z curl /usr/bin/python3; do
  command -v "$tool" > /dev/null || { echo "missing $tool: CB5_BENCH_DEPS=1 tools/install-deps.sh" >&2; exit 1; }
done

OUT=$ROOT/bench/out
DB=$OUT/db
RESULTS=$OUT/results.tsv
mkdir -p "$OUT"

# --- the drivers -------------------------------------------------------------------------------
if [ ! -f "$BUILD/build.ninja" ]; then
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release > /dev/null
fi
cmake --build "$BUILD" --target sendvault_archive_bench fetchvault_extract_bench cb5_ftp_bench > /dev/null
ARCHIVE_BENCH=$BUILD/uploader/sendvault_archive_bench
EXTRACT_BENCH=$BUILD/downloader/fetchvault_extract_bench
FTP_BENCH=$BUILD/uploader/cb5_ftp_bench

SERVER_PID=
cleanup() {
  if [ -n "$SERVER_PID" ]; then
    exec 3>&- || true
    kill "$SERVER_PID" 2> /dev/null || true
  fi
  if [ "$KEEP" = 0 ]; then
    rm -rf "$DB" "$OUT/quarter" "$OUT/flat" "$OUT/x" "$OUT/ftp" "$OUT"/*.zip
  fi
}
trap cleanup EXIT

# --- the database ------------------------------------------------------------------------------
stamp="$SIZE_MIB MiB $FILES files"
if [ ! -f "$DB/files.txt" ] || [ "$(cat "$DB/stamp" 2> /dev/null)" != "$stamp" ]; then
  rm -rf "$DB"
  echo "making a $stamp database in $DB"
  /usr/bin/python3 "$ROOT/bench/make_db.py" "$DB" --size-mib "$SIZE_MIB" --files "$FILES"
  echo "$stamp" > "$DB/stamp"
fi
# The tools pack the same files under their plain names (hard links in one flat folder); that
# archive is also the repaired archive the install extracts.
rm -rf "$OUT/flat" && mkdir "$OUT/flat"
while read -r rel; do ln "/$rel" "$OUT/flat/"; done < "$DB/files.txt"
(cd "$OUT/flat" && ls) > "$OUT/flat.txt"
cat "$DB"/config/* "$DB"/data/* > /dev/null # warm the page cache for every side alike

printf 'step\tside\trun\twall_s\trss_kib\tgap_ms\tbytes\n' > "$RESULTS"
: > "$OUT/drivers.log"
machine="$(nproc) cores, $(lscpu | sed -n 's/^Model name: *//p' | head -1), $(df -h --output=source,fstype "$OUT" | tail -1 | tr -s ' ')"
echo "machine: $machine; database: $stamp" | tee "$OUT/machine.txt"

# measure STEP SIDE RUN CMD...: one timed run; the command's stdout goes to $OUT/last.out. Dirty
# pages are flushed first (untimed) unless NOSYNC=1, for a step that continues the one before.
measure() {
  local step=$1 side=$2 run=$3
  shift 3
  [ "${NOSYNC:-0}" = 1 ] || sync
  /usr/bin/time -v -o "$OUT/last.time" "$@" > "$OUT/last.out"
  { echo "== $step $side run $run"; cat "$OUT/last.out"; } >> "$OUT/drivers.log"
  local wall rss gap
  wall=$(awk -F': ' '/Elapsed \(wall clock\)/ { n = split($2, a, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + a[i]; print s }' "$OUT/last.time")
  rss=$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$OUT/last.time")
  gap=$( { grep -o 'longest gap [0-9.]* ms' "$OUT/last.out" || true; } | awk '{ print $3 }' | sort -g | tail -1)
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$step" "$side" "$run" "$wall" "$rss" "${gap:--}" "${BYTES:--}" >> "$RESULTS"
  printf '  %-8s %-10s run %s: %6.2f s  %7d KiB  gap %s ms\n' "$step" "$side" "$run" "$wall" "$rss" "${gap:--}"
}
# rotate RUN WORD...: the words rotated by the run number, so each side goes first in turn.
rotate() {
  local run=$1
  shift
  local words=("$@") n=$# i
  for ((i = 0; i < n; i++)); do echo "${words[$(((i + run) % n))]}"; done
}

# --- 1. the archive build ----------------------------------------------------------------------
if has_step archive; then
  echo "archive build"
  for ((run = 1; run <= RUNS; run++)); do
    for side in $(rotate "$run" ours zip 7z); do
      case $side in
        ours)
          rm -f "$OUT/ours.zip"
          measure archive ours "$run" "$ARCHIVE_BENCH" "$OUT/ours.zip" "$DB/config" "$DB/data" "$DB/product" ;;
        zip)
          rm -f "$OUT/zip.zip"
          measure archive zip "$run" sh -c 'cd "$1" && zip -6 -q "$2" -@ < "$3"' sh "$OUT/flat" "$OUT/zip.zip" "$OUT/flat.txt" ;;
        7z)
          rm -f "$OUT/7z.zip"
          measure archive 7z "$run" sh -c 'cd "$1" && 7z a -tzip -mmt=on -mx=5 "$2" @"$3" > /dev/null' sh "$OUT/flat" "$OUT/7z.zip" "$OUT/flat.txt" ;;
      esac
    done
  done
  stat -c '%n %s' "$OUT/ours.zip" "$OUT/zip.zip" "$OUT/7z.zip" | sed "s|$OUT/||" > "$OUT/sizes.txt"
  # Does the archive pass unzip -t, and which entries were deflated and which stored?
  if unzip -tq "$OUT/ours.zip" > "$OUT/unzip-t.txt" 2>&1; then echo "unzip -t: ok" > "$OUT/checks.txt"; else echo "unzip -t: FAILED ($(tail -1 "$OUT/unzip-t.txt"))" > "$OUT/checks.txt"; fi
  zipinfo "$OUT/ours.zip" | awk '
    $1 ~ /^-/ { kind = ($NF ~ /_log\.cb5$/) ? "text" : ($NF ~ /_blob\.cb5$/) ? "random" : "other"; n[kind " " $6]++ }
    END { for (k in n) printf "zipinfo: %s entries %s: %d\n", substr(k, 1, index(k, " ") - 1), substr(k, index(k, " ") + 1), n[k] }' | sort >> "$OUT/checks.txt"
  # Peak memory must not grow with the database: the same build on a quarter of it.
  quarter=$((SIZE_MIB / 4))
  if [ ! -f "$OUT/quarter/files.txt" ] || [ "$(cat "$OUT/quarter/stamp" 2> /dev/null)" != "$quarter" ]; then
    rm -rf "$OUT/quarter"
    /usr/bin/python3 "$ROOT/bench/make_db.py" "$OUT/quarter" --size-mib "$quarter" --files $((FILES / 4))
    echo "$quarter" > "$OUT/quarter/stamp"
  fi
  rm -f "$OUT/quarter.zip"
  measure archive-quarter ours 1 "$ARCHIVE_BENCH" "$OUT/quarter.zip" "$OUT/quarter/config" "$OUT/quarter/data" "$OUT/quarter/product"
  rm -rf "$OUT/quarter" "$OUT/quarter.zip"
fi

# --- 2. the FTP put and get --------------------------------------------------------------------
if has_step ftp; then
  [ -f "$OUT/ours.zip" ] || { echo "the ftp step needs the archive step's ours.zip (run with --keep)" >&2; exit 1; }
  echo "ftp put and get"
  rm -rf "$OUT/ftp" && mkdir -p "$OUT/ftp/home"
  password=$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')
  rm -f "$OUT/ftp/in" && mkfifo "$OUT/ftp/in"
  /usr/bin/python3 "$ROOT/tests/peers/ftp_server.py" --user bench --password "$password" \
    --home "$OUT/ftp/home" --log "$OUT/ftp/commands.log" < "$OUT/ftp/in" > "$OUT/ftp/server.out" 2> "$OUT/ftp/server.err" &
  SERVER_PID=$!
  exec 3> "$OUT/ftp/in" # the server stops when this closes
  for _ in $(seq 100); do grep -q '^PORT' "$OUT/ftp/server.out" && break; sleep 0.1; done
  port=$(awk '/^PORT/ { print $2 }' "$OUT/ftp/server.out")
  [ -n "$port" ] || { echo "the FTP server did not start: $(cat "$OUT/ftp/server.err")" >&2; exit 1; }
  printf 'machine 127.0.0.1 login bench password %s\n' "$password" > "$OUT/ftp/netrc"
  export CB5_BENCH_FTP_PASSWORD=$password
  url=ftp://127.0.0.1:$port
  BYTES=$(stat -c %s "$OUT/ours.zip")
  ln "$OUT/ours.zip" "$OUT/ftp/home/archive.zip"
  for ((run = 1; run <= FTP_RUNS; run++)); do
    for side in $(rotate "$run" ours curl); do
      rm -f "$OUT/ftp/home/up.zip"
      if [ "$side" = ours ]; then
        measure put ours "$run" "$FTP_BENCH" put 127.0.0.1 "$port" bench "$OUT/ours.zip" up.zip
      else
        measure put curl "$run" curl -sS --netrc-file "$OUT/ftp/netrc" -T "$OUT/ours.zip" "$url/up.zip"
      fi
      cmp -s "$OUT/ours.zip" "$OUT/ftp/home/up.zip" || { echo "put by $side: the server's copy differs" >&2; exit 1; }
    done
    for side in $(rotate "$run" ours curl); do
      rm -f "$OUT/ftp/got.zip"
      if [ "$side" = ours ]; then
        measure get ours "$run" "$FTP_BENCH" get 127.0.0.1 "$port" bench "$OUT/ftp/got.zip" archive.zip
      else
        measure get curl "$run" curl -sS --netrc-file "$OUT/ftp/netrc" -o "$OUT/ftp/got.zip" "$url/archive.zip"
      fi
      cmp -s "$OUT/ours.zip" "$OUT/ftp/got.zip" || { echo "get by $side: the local copy differs" >&2; exit 1; }
    done
  done
  unset BYTES
  exec 3>&-
  wait "$SERVER_PID" 2> /dev/null || true
  SERVER_PID=
  rm -rf "$OUT/ftp"
fi

# --- 3. the install: extraction and routing ----------------------------------------------------
if has_step extract; then
  [ -f "$OUT/zip.zip" ] || { echo "the extract step needs the archive step's zip.zip (run with --keep)" >&2; exit 1; }
  echo "extraction and routing"
  for ((run = 1; run <= RUNS; run++)); do
    for side in $(rotate "$run" ours unzip); do
      rm -rf "$OUT/x" && mkdir -p "$OUT/x/temp" "$OUT/x/config" "$OUT/x/data"
      if [ "$side" = ours ]; then
        measure install ours "$run" "$EXTRACT_BENCH" "$OUT/zip.zip" "$OUT/x/temp" "$OUT/x/config" "$OUT/x/data"
        awk -v run="$run" 'NR == 1 { for (i = 1; i <= NF; i++) { if ($i == "extract") e = $(i + 1); if ($i == "route") r = $(i + 1) } }
                           /^extract:/ { eg = $4 } /^route:/ { rg = $4 }
                           END { printf "extract\tours\t%s\t%s\t-\t%s\t-\nroute\tours\t%s\t%s\t-\t%s\t-\n", run, e, eg, run, r, rg }' \
          "$OUT/last.out" >> "$RESULTS"
      else
        measure extract unzip "$run" unzip -o -q "$OUT/zip.zip" -d "$OUT/x/temp"
        NOSYNC=1 measure route cp "$run" sh -c 'cp "$1"/DBConfig.config "$2"/ && find "$1" -maxdepth 1 -type f ! -name DBConfig.config -exec cp -t "$3" {} +' \
          sh "$OUT/x/temp" "$OUT/x/config" "$OUT/x/data"
        NOSYNC=1 measure route-sync sync "$run" sync
      fi
      [ "$(ls "$OUT/x/data" | wc -l)" -eq $(($(wc -l < "$DB/files.txt") - 1)) ] || { echo "$side routed too few files" >&2; exit 1; }
      cmp -s "$DB/data/$(ls "$DB/data" | tail -1)" "$OUT/x/data/$(ls "$DB/data" | tail -1)" || { echo "$side: routed file differs" >&2; exit 1; }
    done
  done
  rm -rf "$OUT/x"
fi

/usr/bin/python3 "$ROOT/bench/report.py" "$OUT" | tee "$OUT/report.md"
