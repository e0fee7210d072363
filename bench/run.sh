#!/usr/bin/env bash
# Measures the archive build, the FTP put and get and the install (extraction and copy into the
# server folders) against the tools users know, on a series of synthetic databases. Every
# comparison is a set of alternating pairs (ours, tool, tool, ours, ...) on the same data; the
# report gives the ratio of each pair, their median and range. Wall time and peak memory come
# from /usr/bin/time -v, the longest pump gap from the drivers. Prints the table (bench/report.py)
# and keeps it in bench/out/report.md, rewritten after each database of the series.
#
# Usage: bench/run.sh [--series A:256,A:1024,A:4096,B:2048] [--pairs N] [--ftp-pairs N]
#                     [--7z-pairs N] [--ftp-set SET] [--ftp-servers peer,proftpd] [--files N]
#                     [--steps archive,ftp,install] [--build DIR] [--keep] [--check-space]
#   --series       databases, SHAPE:MiB each (default the four above); shape A is --files files of
#                  widely varying sizes, half text-like and half random; shape B one large file of
#                  record pages beside 16 small ones (bench/make_db.py)
#   --pairs        pairs of each comparison of the archive and install steps (default 3)
#   --7z-pairs     pairs against 7z, whose figures are for reference only (default 1: 7z
#                  deflates one large file on one core, 2 GiB of shape B takes it 4-5 minutes)
#   --ftp-pairs    pairs of each FTP comparison (default 5: a transfer takes about a second)
#   --ftp-set      the database whose archive the FTP step moves (default A:1024 when in the
#                  series, else the first)
#   --ftp-servers  peer (tests/peers/ftp_server.py) and proftpd (bench/proftpd.sh; skipped with a
#                  note when that script is missing); default both
#   --files        data files of shape A (default 300)
#   --steps        which steps (default all; "extract" is the old name of install)
#   --build        build folder (default build/bench, configured as Release when missing)
#   --keep         keep the databases and archives in bench/out/ afterwards
#   --check-space  say how much free space the series needs, and stop
#   --size-mib N   the old single-database option: the same as --series A:N
#   --runs N       the old name of --pairs
# The whole script is one block, read before it runs: editing it during a run changes nothing.
{
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
SERIES=A:256,A:1024,A:4096,B:2048
FILES=300
PAIRS=3
PAIRS_7Z=1
FTP_PAIRS=5
FTP_SET=
FTP_SERVERS=peer,proftpd
BUILD=$ROOT/build/bench
STEPS=archive,ftp,install
KEEP=0
CHECK_ONLY=0
while [ $# -gt 0 ]; do
  case $1 in
    --series) SERIES=$2; shift 2 ;;
    --size-mib) SERIES=A:$2; shift 2 ;;
    --files) FILES=$2; shift 2 ;;
    --pairs | --runs) PAIRS=$2; shift 2 ;;
    --7z-pairs) PAIRS_7Z=$2; shift 2 ;;
    --ftp-pairs | --ftp-runs) FTP_PAIRS=$2; shift 2 ;;
    --ftp-set) FTP_SET=$2; shift 2 ;;
    --ftp-servers) FTP_SERVERS=$2; shift 2 ;;
    --build) BUILD=$(realpath -m "$2"); shift 2 ;;
    --steps) STEPS=${2//extract/install}; shift 2 ;;
    --keep) KEEP=1; shift ;;
    --check-space) CHECK_ONLY=1; shift ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
has() { case ",$1," in *",$2,"*) return 0 ;; *) return 1 ;; esac; }
has_step() { has "$STEPS" "$1"; }

IFS=, read -r -a SETS <<< "$SERIES"
for set in "${SETS[@]}"; do
  [[ $set =~ ^[AB]:[0-9]+$ ]] || { echo "bad series entry '$set': SHAPE:MiB, shape A or B" >&2; exit 2; }
done
if [ -z "$FTP_SET" ]; then
  FTP_SET=${SETS[0]}
  has "$SERIES" A:1024 && FTP_SET=A:1024
fi

OUT=$ROOT/bench/out
mkdir -p "$OUT"

# --- free space --------------------------------------------------------------------------------
# The install's step is the peak: the database, the repaired archive, the temporary folder (a
# copy of the archive and everything extracted), the server folders (the database again and the
# archive's copy) and, while one file is replaced, its new copy beside the old one. Archives are
# about 0.67 of shape A and 0.29 of shape B; shape B's large file is nearly all of it.
need_mib() {
  local shape=${1%%:*} mib=${1#*:}
  if [ "$shape" = A ]; then echo $((mib * 52 / 10 + 1024)); else echo $((mib * 5 + 1024)); fi
}
need=0
for set in "${SETS[@]}"; do
  n=$(need_mib "$set")
  if [ "$KEEP" = 1 ]; then need=$((need + n)); elif [ "$n" -gt "$need" ]; then need=$n; fi
done
avail=$(df --output=avail -BM "$OUT" | tail -1 | tr -dc 0-9)
echo "free space: $((avail / 1024)) GiB on $(df --output=target "$OUT" | tail -1); the series $SERIES needs about $((need / 1024 + 1)) GiB$([ "$KEEP" = 1 ] && echo ' (with --keep: every database at once)')"
if [ "$avail" -lt "$need" ]; then
  echo "not enough free space: drop the largest database from --series (e.g. --series A:256,A:1024,B:2048) or free $(((need - avail) / 1024 + 1)) GiB" >&2
  exit 1
fi
[ "$CHECK_ONLY" = 1 ] && exit 0

for tool in /usr/bin/time zip unzip zipinfo 7z pigz curl cmp /usr/bin/python3; do
  command -v "$tool" > /dev/null || { echo "missing $tool: CB5_BENCH_DEPS=1 tools/install-deps.sh" >&2; exit 1; }
done

# --- the drivers -------------------------------------------------------------------------------
if [ ! -f "$BUILD/build.ninja" ]; then
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release > /dev/null
fi
cmake --build "$BUILD" -j6 --target sendvault_archive_bench fetchvault_extract_bench cb5_ftp_bench > /dev/null
ARCHIVE_BENCH=$BUILD/uploader/sendvault_archive_bench
EXTRACT_BENCH=$BUILD/downloader/fetchvault_extract_bench
FTP_BENCH=$BUILD/uploader/cb5_ftp_bench

SERVER_PIDS=()
# The servers stop when their stdin closes; one still running after 5 s gets a SIGTERM.
stop_servers() {
  exec 3>&- || true
  local pid alive
  for _ in $(seq 50); do
    alive=0
    for pid in "${SERVER_PIDS[@]}"; do kill -0 "$pid" 2> /dev/null && alive=1; done
    [ "$alive" = 0 ] && break
    sleep 0.1
  done
  for pid in "${SERVER_PIDS[@]}"; do kill "$pid" 2> /dev/null || true; done
  for pid in "${SERVER_PIDS[@]}"; do wait "$pid" 2> /dev/null || true; done
  SERVER_PIDS=()
}
cleanup() {
  stop_servers
  [ "$KEEP" = 1 ] || rm -rf "$OUT"/set-* "$OUT/ftp"
}
trap cleanup EXIT

RESULTS=$OUT/results.tsv
printf 'set\tstep\tref\tpair\tside\twall_s\trss_kib\tgap_ms\tbytes\n' > "$RESULTS"
: > "$OUT/drivers.log"
: > "$OUT/checks.txt"
machine="$(nproc) cores, $(lscpu | sed -n 's/^Model name: *//p' | head -1), $(df -h --output=source,fstype "$OUT" | tail -1 | tr -s ' ')"
echo "machine: $machine; series: $SERIES; pairs: $PAIRS (against 7z: $PAIRS_7Z), FTP pairs: $FTP_PAIRS" | tee "$OUT/machine.txt"
started=$SECONDS

# measure STEP REF PAIR SIDE CMD...: one timed run, recorded under the current $SET; the command's
# stdout goes to $OUT/last.out. Dirty pages are flushed first (untimed) unless NOSYNC=1, for a
# command that continues the one before.
measure() {
  local step=$1 ref=$2 pair=$3 side=$4
  shift 4
  [ "${NOSYNC:-0}" = 1 ] || sync
  if ! /usr/bin/time -v -o "$OUT/last.time" "$@" > "$OUT/last.out"; then
    echo "$SET $step: $side failed ($(tail -1 "$OUT/last.time")); its output is in $OUT/last.out" >&2
    exit 1
  fi
  { echo "== $SET $step $side (pair $pair against $ref)"; cat "$OUT/last.out"; } >> "$OUT/drivers.log"
  local wall rss gap
  wall=$(awk -F': ' '/Elapsed \(wall clock\)/ { n = split($2, a, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + a[i]; print s }' "$OUT/last.time")
  rss=$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$OUT/last.time")
  gap=$( { grep -o 'longest gap [0-9.]* ms' "$OUT/last.out" || true; } | awk '{ print $3 }' | sort -g | tail -1)
  row "$step" "$ref" "$pair" "$side" "$wall" "$rss" "${gap:--}" "${BYTES:--}"
  printf '  %-6s %-14s %-8s pair %s %-7s %7.2f s %8d KiB  gap %s ms\n' "$SET" "$step" "$ref" "$pair" "$side" "$wall" "$rss" "${gap:--}"
}
row() {
  local IFS=$'\t'
  echo "$SET	$*" >> "$RESULTS"
}
# first PAIR: "ours" when ours goes first in this pair, so each side leads every other pair.
first() { if (($1 % 2)); then echo ours; else echo ref; fi; }
note() { echo "$SET: $*" | tee -a "$OUT/checks.txt"; }

# --- the steps of one database -----------------------------------------------------------------
make_set() {
  DB=$S/db
  local stamp="$SHAPE $MIB MiB"
  [ "$SHAPE" = A ] && stamp+=" $FILES files"
  if [ ! -f "$DB/files.txt" ] || [ "$(cat "$DB/stamp" 2> /dev/null)" != "$stamp" ]; then
    rm -rf "$DB"
    echo "making the $stamp database in $DB"
    /usr/bin/python3 "$ROOT/bench/make_db.py" "$DB" --shape "$SHAPE" --size-mib "$MIB" --files "$FILES"
    echo "$stamp" > "$DB/stamp"
  fi
  # The tools pack the same files under their plain names (hard links in one flat folder); the
  # zip -6 archive is also the repaired archive the install extracts.
  rm -rf "$S/flat" && mkdir "$S/flat"
  while read -r rel; do ln "/$rel" "$S/flat/"; done < "$DB/files.txt"
  (cd "$S/flat" && ls) > "$S/flat.txt"
  LARGEST=$(cd "$S/flat" && ls -S | head -1)
  cat "$DB"/config/* "$DB"/data/* > /dev/null # warm the page cache for every side alike
}

archive_step() {
  echo "$SET: archive build"
  local refs=(zip6 7z zip0) ref pair side
  [ "$SHAPE" = B ] && refs+=(pigz)
  for ref in "${refs[@]}"; do
    local pairs=$PAIRS
    [ "$ref" = 7z ] && pairs=$PAIRS_7Z
    for ((pair = 1; pair <= pairs; pair++)); do
      for side in $(if [ "$(first "$pair")" = ours ]; then echo ours ref; else echo ref ours; fi); do
        if [ "$side" = ours ]; then
          rm -f "$S/ours.zip"
          measure archive "$ref" "$pair" ours "$ARCHIVE_BENCH" "$S/ours.zip" "$DB/config" "$DB/data" "$DB/product"
          sed -i '$ s/-$/'"$(stat -c %s "$S/ours.zip")"'/' "$RESULTS"
          continue
        fi
        local target=$S/$ref.zip
        rm -f "$target"
        case $ref in
          zip6) measure archive "$ref" "$pair" "$ref" sh -c 'cd "$1" && zip -6 -q "$2" -@ < "$3"' sh "$S/flat" "$target" "$S/flat.txt" ;;
          zip0) measure archive "$ref" "$pair" "$ref" sh -c 'cd "$1" && zip -0 -q "$2" -@ < "$3"' sh "$S/flat" "$target" "$S/flat.txt" ;;
          7z) measure archive "$ref" "$pair" "$ref" sh -c 'cd "$1" && 7z a -tzip -mmt=on -mx=5 "$2" @"$3" > /dev/null' sh "$S/flat" "$target" "$S/flat.txt" ;;
          pigz)
            target=$S/$LARGEST.gz
            measure archive "$ref" "$pair" "$ref" sh -c 'pigz -6 -c "$1" > "$2"' sh "$S/flat/$LARGEST" "$target" ;;
        esac
        sed -i '$ s/-$/'"$(stat -c %s "$target")"'/' "$RESULTS"
        [ "$ref" = zip6 ] || rm -f "$target"
      done
    done
  done
  # Does the archive pass unzip -t, and which entries were deflated and which stored?
  if unzip -tq "$S/ours.zip" > "$S/unzip-t.txt" 2>&1; then note "unzip -t of our archive: ok"; else note "unzip -t of our archive: FAILED ($(tail -1 "$S/unzip-t.txt"))"; fi
  zipinfo "$S/ours.zip" | awk -v set="$SET" '
    $1 ~ /^-/ { kind = ($NF ~ /(_log\.cb5|\.txt)$/) ? "text" : ($NF ~ /_blob\.cb5$/) ? "random" : ($NF ~ /_main\.cb5$/) ? "main" : ($NF ~ /_index\.cb5$/) ? "index" : "other"; n[kind " " $6]++ }
    END { for (k in n) printf "%s: zipinfo: %s entries %s: %d\n", set, substr(k, 1, index(k, " ") - 1), substr(k, index(k, " ") + 1), n[k] }' |
    sort | tee -a "$OUT/checks.txt"
}

# ftp_server KIND: starts the server on a loopback port serving $OUT/ftp/home; sets PORT. Both
# servers are run alike (bench/proftpd.sh keeps its configuration in --dir): "PORT <n>" on stdout
# once listening, stopped when stdin closes or on SIGTERM. A "PID <n>" line, should a script
# leave a daemon behind, names one more process to end.
ftp_server() {
  local kind=$1
  rm -rf "$OUT/ftp/home" "$OUT/ftp/in" && mkdir -p "$OUT/ftp/home" && mkfifo "$OUT/ftp/in"
  : > "$OUT/ftp/server.out"
  if [ "$kind" = peer ]; then
    /usr/bin/python3 "$ROOT/tests/peers/ftp_server.py" --user bench --password "$PASSWORD" \
      --home "$OUT/ftp/home" --log "$OUT/ftp/commands.log" < "$OUT/ftp/in" > "$OUT/ftp/server.out" 2> "$OUT/ftp/server.err" &
  else
    "$ROOT/bench/proftpd.sh" --user bench --password "$PASSWORD" --home "$OUT/ftp/home" --dir "$OUT/ftp/proftpd" \
      < "$OUT/ftp/in" > "$OUT/ftp/server.out" 2> "$OUT/ftp/server.err" &
  fi
  SERVER_PIDS+=($!)
  exec 3> "$OUT/ftp/in"
  for _ in $(seq 100); do grep -q '^PORT' "$OUT/ftp/server.out" && break; sleep 0.1; done
  PORT=$(awk '/^PORT/ { print $2; exit }' "$OUT/ftp/server.out")
  local pid
  pid=$(awk '/^PID/ { print $2; exit }' "$OUT/ftp/server.out")
  [ -n "$pid" ] && SERVER_PIDS+=("$pid")
  [ -n "$PORT" ] || { echo "the $kind FTP server did not start: $(cat "$OUT/ftp/server.err")" >&2; exit 1; }
}

ftp_step() {
  echo "$SET: ftp put and get"
  PASSWORD=$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')
  export CB5_BENCH_FTP_PASSWORD=$PASSWORD
  mkdir -p "$OUT/ftp"
  printf 'machine 127.0.0.1 login bench password %s\n' "$PASSWORD" > "$OUT/ftp/netrc"
  local archive=$S/ours.zip server pair side up got=$OUT/ftp/got.zip
  BYTES=$(stat -c %s "$archive")
  IFS=, read -r -a servers <<< "$FTP_SERVERS"
  for server in "${servers[@]}"; do
    if [ "$server" = proftpd ] && [ ! -x "$ROOT/bench/proftpd.sh" ]; then
      note "FTP against ProFTPD skipped: bench/proftpd.sh is missing"
      continue
    fi
    ftp_server "$server"
    local url=ftp://127.0.0.1:$PORT home=$OUT/ftp/home
    cp "$archive" "$home/archive.zip"
    for ((pair = 1; pair <= FTP_PAIRS; pair++)); do
      for side in $(if [ "$(first "$pair")" = ours ]; then echo ours curl; else echo curl ours; fi); do
        rm -f "$home/up.zip"
        if [ "$side" = ours ]; then
          measure "put-$server" curl "$pair" ours "$FTP_BENCH" put 127.0.0.1 "$PORT" bench "$archive" up.zip
        else
          measure "put-$server" curl "$pair" curl curl -sS --netrc-file "$OUT/ftp/netrc" -T "$archive" "$url/up.zip"
        fi
        cmp -s "$archive" "$home/up.zip" || { echo "put by $side to $server: the server's copy differs" >&2; exit 1; }
      done
      for side in $(if [ "$(first "$pair")" = ours ]; then echo ours curl; else echo curl ours; fi); do
        rm -f "$got"
        if [ "$side" = ours ]; then
          measure "get-$server" curl "$pair" ours "$FTP_BENCH" get 127.0.0.1 "$PORT" bench "$got" archive.zip
        else
          measure "get-$server" curl "$pair" curl curl -sS --netrc-file "$OUT/ftp/netrc" -o "$got" "$url/archive.zip"
        fi
        cmp -s "$archive" "$got" || { echo "get by $side from $server: the local copy differs" >&2; exit 1; }
      done
    done
    stop_servers
  done
  unset BYTES
  rm -rf "$OUT/ftp"
}

# The install as the program does it: the downloaded archive lies in the temporary folder; it is
# extracted there, every top-level file (the archive too) is copied over the one already in the
# server folders (DBConfig.config into the configuration folder, the rest into the data folder),
# and the temporary folder is deleted. The tools' side walks the same road: unzip -o, cp -a over
# the existing files, rm -rf; its final sync is shown apart (our copy flushes each file).
install_step() {
  echo "$SET: install"
  local temp=$S/x/temp config=$S/x/config data=$S/x/data archive=R0016BENCH.zip pair side
  # The server folders as an earlier install left them: real copies, not links, so that replacing
  # a file frees its old blocks as it does on a server.
  rm -rf "$S/x" && mkdir -p "$config" "$data"
  cp "$S/flat/DBConfig.config" "$config/"
  find "$S/flat" -maxdepth 1 -type f ! -name DBConfig.config -exec cp -t "$data" {} +
  cp "$S/zip6.zip" "$data/$archive"
  local expected
  expected=$(ls "$data" | wc -l)
  for ((pair = 1; pair <= PAIRS; pair++)); do
    for side in $(if [ "$(first "$pair")" = ours ]; then echo ours tools; else echo tools ours; fi); do
      rm -rf "$temp" && mkdir -p "$temp" && cp "$S/zip6.zip" "$temp/$archive" # the download
      if [ "$side" = ours ]; then
        measure install tools "$pair" ours "$EXTRACT_BENCH" "$temp/$archive" "$temp" "$config" "$data"
        # The driver's phases: "<phase> <seconds> s" pairs on its first line, "<phase>: longest
        # gap <ms> ms ..." on the lines after.
        awk -v set="$SET" -v pair="$pair" '
          NR == 1 { for (i = 1; i < NF; i++) if ($(i + 1) ~ /^[0-9.]+$/ && $(i + 2) == "s" && $i ~ /^[a-z]+$/ && $i != "total") t[$i] = $(i + 1) }
          /^[a-z][a-z ]*: longest gap [0-9.]+ ms/ { p = substr($0, 1, index($0, ":") - 1); gsub(/ /, "-", p)
                                                      match($0, /longest gap [0-9.]+/); g[p] = substr($0, RSTART + 12, RLENGTH - 12)
                                                      if (!(p in t)) t[p] = "-" }
          END { for (p in t) printf "%s\tinstall:%s\ttools\t%s\tours\t%s\t-\t%s\t-\n", set, p, pair, t[p], (p in g) ? g[p] : "-" }' \
          "$OUT/last.out" >> "$RESULTS"
        if [ -e "$temp" ]; then
          note "the install driver left the temporary folder (pair $pair); removed untimed"
          rm -rf "$temp"
        fi
      else
        measure install tools "$pair" unzip unzip -o -q "$temp/$archive" -d "$temp"
        NOSYNC=1 measure install tools "$pair" cp sh -c 'cp -a "$1"/DBConfig.config "$2"/ && find "$1" -maxdepth 1 -type f ! -name DBConfig.config -exec cp -a -t "$3" {} +' \
          sh "$temp" "$config" "$data"
        NOSYNC=1 measure install tools "$pair" rm rm -rf "$temp"
        NOSYNC=1 measure install tools "$pair" sync sync
      fi
      [ "$(ls "$data" | wc -l)" -eq "$expected" ] && [ -f "$config/DBConfig.config" ] || { echo "$SET: $side left $(ls "$data" | wc -l) files in the data folder, not $expected" >&2; exit 1; }
      cmp -s "$S/flat/$LARGEST" "$data/$LARGEST" || { echo "$SET: $side: the installed $LARGEST differs" >&2; exit 1; }
      cmp -s "$S/zip6.zip" "$data/$archive" || { echo "$SET: $side: the archive's copy in the data folder differs" >&2; exit 1; }
    done
  done
  rm -rf "$S/x"
}

for set in "${SETS[@]}"; do
  SHAPE=${set%%:*} MIB=${set#*:} SET=$SHAPE$MIB S=$OUT/set-$SHAPE$MIB
  n=$(need_mib "$set")
  avail=$(df --output=avail -BM "$OUT" | tail -1 | tr -dc 0-9)
  if [ "$avail" -lt "$n" ]; then
    echo "$SET: stopped, not enough free space: needs about $((n / 1024 + 1)) GiB, $((avail / 1024)) GiB free (the disk filled since the start)" >&2
    exit 1
  fi
  mkdir -p "$S"
  make_set
  if has_step archive; then
    archive_step
  elif [ ! -f "$S/ours.zip" ] || [ ! -f "$S/zip6.zip" ]; then
    echo "$SET: the ftp and install steps need the archive step's ours.zip and zip6.zip (run with --keep)" >&2
    exit 1
  fi
  if has_step ftp && [ "$set" = "$FTP_SET" ]; then ftp_step; fi
  [ "$KEEP" = 1 ] || rm -f "$S/ours.zip" # room for the install
  has_step install && install_step
  [ "$KEEP" = 1 ] || rm -rf "$S"
  /usr/bin/python3 "$ROOT/bench/report.py" "$OUT" > "$OUT/report.md"
  echo "$SET done at $(((SECONDS - started) / 60)) min"
done
if has_step ftp && ! has "$SERIES" "$FTP_SET"; then
  echo "--ftp-set $FTP_SET is not in the series: no FTP step" >&2
fi

echo "total $(((SECONDS - started) / 60)) min $(((SECONDS - started) % 60)) s" | tee -a "$OUT/machine.txt"
/usr/bin/python3 "$ROOT/bench/report.py" "$OUT" | tee "$OUT/report.md"
exit
}
