#!/usr/bin/env bash
# Runs tools/demo.sh without windows into a scratch sandbox and checks what its set-up and support
# stages leave there: the demo database and its ini files, connection values that the programs
# decipher to what the servers expect, the repaired archive under the printed repair code, and no
# server left running.
#   test_demo_stages.sh SOURCE_DIR BUILD_DIR SETTINGS_CHECK_PROGRAM
set -uo pipefail

ROOT=$1 BUILD=$2 SETTINGS_CHECK=$3
SCRATCH=$(mktemp -d "${TMPDIR:-/tmp}/cb5-demo-test-XXXXXX")
trap 'rm -rf -- "$SCRATCH"' EXIT
SANDBOX=$SCRATCH/sandbox
FTP_PASSWORD=ftp-$RANDOM-pass
WEB_PASSWORD=web-$RANDOM-pass
. "$(dirname "$0")/../support/check.sh"

# Every line, blank ones too, ends in CR LF.
all_lines_crlf() { [ -s "$1" ] && ! LC_ALL=C grep -q $'\(^\|[^\r]\)$' "$1"; }
has_line() { tr -d '\r' <"$1" | grep -qxF -- "$2"; }
ini_value() { tr -d '\r' <"$1" | sed -n "s/^$2=//p" | head -n 1; }
not() { ! "$@"; }
alive() {
    local state
    state=$(sed 's/.*) //' "/proc/$1/stat" 2>/dev/null | cut -c1) || return 1
    [ -n "$state" ] && [ "$state" != Z ] && [ "$state" != X ]
}

# --- no display: one line, a hint at xvfb-run, a non-zero exit, nothing made
nodisplay_out=$(env -u DISPLAY -u WAYLAND_DISPLAY "$ROOT/tools/demo.sh" --sandbox "$SCRATCH/never" 2>&1)
nodisplay_status=$?
check "without a display the demo fails" [ "$nodisplay_status" -ne 0 ]
check "without a display it says so in one line naming xvfb-run" \
    bash -c '[ "$(printf "%s\n" "$1" | wc -l)" -eq 1 ] && [[ $1 == *"xvfb-run -a tools/demo.sh"* ]]' _ "$nodisplay_out"
check "without a display nothing is made" [ ! -e "$SCRATCH/never" ]

# --- a folder that is not a demo sandbox is never cleared
mkdir -p "$SCRATCH/precious"
echo keep >"$SCRATCH/precious/file"
"$ROOT/tools/demo.sh" --no-windows --prebuilt "$BUILD" --sandbox "$SCRATCH/precious" >/dev/null 2>&1
check "a foreign folder is refused" [ $? -ne 0 ]
check "a foreign folder keeps its files" [ "$(cat "$SCRATCH/precious/file")" = keep ]

# --- the road without windows, run twice: the second run replaces the first sandbox
for run in 1 2; do
    CB5_DEMO_FTP_PASSWORD=$FTP_PASSWORD CB5_DEMO_WEB_PASSWORD=$WEB_PASSWORD \
        "$ROOT/tools/demo.sh" --no-windows --prebuilt "$BUILD" --sandbox "$SANDBOX" >"$SCRATCH/out.txt" 2>&1
    status=$?
done
check "the demo without windows succeeds" [ "$status" -eq 0 ]
[ "$status" -eq 0 ] || cat "$SCRATCH/out.txt" >&2

HOME_DIR=$SANDBOX/home
PRODUCT="$HOME_DIR/Public/Tarnwell Software/Callbook 5"
SERVER_INI=$PRODUCT/Callbook5Server.ini
SUPPORT_INI=$PRODUCT/Callbook5Support.ini
FETCH_INI=$PRODUCT/Fetchvault.ini

check "Callbook5Server.ini has CR LF line ends" all_lines_crlf "$SERVER_INI"
check "Callbook5Server.ini has its section" has_line "$SERVER_INI" "[Folders]"
BASE=$(ini_value "$SERVER_INI" BaseFolder)
CONFIG=$(ini_value "$SERVER_INI" ConfigFolder)
BACKUPS=$(ini_value "$SERVER_INI" BackupsFolder)
check "the base folder lies in the sandbox" [ "${BASE#"$SANDBOX"/}" != "$BASE" ]
check "the data folder holds files" bash -c 'compgen -G "$1/Data/*" >/dev/null' _ "$BASE"
check "the configuration folder holds DBConfig.config" [ -f "$CONFIG/DBConfig.config" ]
check "the backups folder holds *.backup and DBConfig.* files" \
    bash -c 'compgen -G "$1/*.backup" >/dev/null && compgen -G "$1/DBConfig.*" >/dev/null' _ "$BACKUPS"

check "Callbook5Support.ini has CR LF line ends" all_lines_crlf "$SUPPORT_INI"
check "the key is 40 hexadecimal digits" \
    bash -c '[[ $1 =~ ^[0-9A-Fa-f]{40}$ ]]' _ "$(ini_value "$SUPPORT_INI" Key)"
check "no password is stored in the clear" \
    bash -c '! grep -rqF -e "$2" -e "$3" "$1"' _ "$SANDBOX" "$FTP_PASSWORD" "$WEB_PASSWORD"

# What the programs themselves read from it.
settings=$(env HOME="$HOME_DIR" XDG_CONFIG_HOME="$HOME_DIR/.config" XDG_DATA_HOME="$HOME_DIR/.local/share" \
    "$SETTINGS_CHECK" 2>&1)
check "the programs read the support settings" [ $? -eq 0 ]
expect() { printf '%s\n' "$settings" | grep -qxF -- "$1"; }
check "the FTP server deciphers to the loopback address" expect "Server=127.0.0.1"
check "the FTP user name deciphers" expect "UserName=support"
check "the FTP password deciphers to the server's" expect "Password=$FTP_PASSWORD"
check "the web password deciphers" expect "WebPassword=$WEB_PASSWORD"
check "the FTP port is the server's" expect "Port=$(sed -n 's/^FTP server on 127.0.0.1:\([0-9]*\),.*/\1/p' "$SCRATCH/out.txt")"
check "the notification host is the HTTPS service's" \
    expect "Host=127.0.0.1:$(sed -n 's/^HTTPS notification service on 127.0.0.1:\([0-9]*\)$/\1/p' "$SCRATCH/out.txt")"
check "the CA file is the service's" bash -c 'grep -qx "CAFile=$1/notification-service/ca.pem" <<<"$2" && [ -s "$1/notification-service/ca.pem" ]' _ "$SANDBOX" "$settings"

# Support's repair.
CODE=$(sed -n 's/^Repair code: \([^ ]*\) .*/\1/p' "$SCRATCH/out.txt")
REPAIRED=$SANDBOX/ftp-server/$CODE.zip
check "a repair code is printed" [ -n "$CODE" ]
check "Fetchvault.ini has CR LF line ends" all_lines_crlf "$FETCH_INI"
check "Fetchvault.ini carries the repair code" [ "$(tr -d '\r' <"$FETCH_INI")" = "$(printf '[Settings]\nRepairCode=%s' "$CODE")" ]
check "the upload lies on the server" bash -c 'compgen -G "$1/ftp-server/Demo Customer_CB5DB*.zip" >/dev/null' _ "$SANDBOX"
check "the repaired archive lies on the server" [ -f "$REPAIRED" ]
expected_entries=$({ echo DBConfig.config; ls "$BASE/Data"; } | sort)
check "the repaired archive holds DBConfig.config and the data files at its top level" \
    [ "$(unzip -Z1 "$REPAIRED" 2>/dev/null | sort)" = "$expected_entries" ]
changed=0
for entry in $(unzip -Z1 "$REPAIRED" 2>/dev/null); do
    original=$BASE/Data/$entry
    [ "$entry" = DBConfig.config ] && original=$CONFIG/$entry
    unzip -p "$REPAIRED" "$entry" | cmp -s - "$original" || changed=$((changed + 1))
done
check "exactly one file is changed in the repaired archive" [ "$changed" -eq 1 ]
check "the changed file is marked repaired" bash -c 'unzip -p "$1" Callbook.dat | grep -q "Index: repaired"' _ "$REPAIRED"

# Nothing left running.
DUMMY_PID=$(sed -n 's/.*stand-in service manager, process \([0-9]*\)).*/\1/p' "$SCRATCH/out.txt" | tail -n 1)
check "the dummy server was started" [ -n "$DUMMY_PID" ]
check "the dummy server is stopped" not alive "${DUMMY_PID:-0}"
check "no server of the demo is left" not pgrep -f -- "$SANDBOX"

checks_done "demo stages"
