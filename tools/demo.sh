#!/usr/bin/env bash
# The road of one repair on this machine: Sendvault uploads a demo database to a local FTP server
# and notifies a local HTTPS service; the demo then plays the maker's support staff and puts a
# repaired archive on the server; Fetchvault downloads and installs it.
#
#   tools/demo.sh                   install what is missing, build, open both windows in turn
#   tools/demo.sh --no-windows      the same road without windows: a stand-in upload in place of
#                                   Sendvault, and no Fetchvault (what the tests run)
#   --prebuilt DIR                  take the programs from the build folder DIR; install and build nothing
#   --build-dir DIR                 build into DIR instead of the default preset's folder
#   --sandbox DIR                   the sandbox folder (default: demo-sandbox in the checkout)
#
# Everything the demo makes lives in the sandbox, which stays afterwards; every server it starts is
# stopped when it ends, Ctrl-C included.
set -euo pipefail
# In a PID namespace of its own: the programs then see only the demo's own dummy server, so a
# server of another checkout neither disturbs the demo nor is disturbed by it.
[ -n "${CB5_PID_NAMESPACE:-}" ] || exec "$(dirname "$0")/own-pid-namespace" "$0" "$@"

ROOT=$(cd "$(dirname "$0")/.." && pwd)
PYTHON=/usr/bin/python3
SERVICE_UNIT=callbook5server.service
DUMMY_LIFETIME_SECONDS=14400
FTP_USER=support
CUSTOMER_NAME="Demo Customer"
REPAIRED_FILE=Callbook.dat

WINDOWS=1
PREBUILT=
BUILD_DIR=
SANDBOX=$ROOT/demo-sandbox
FTP_PID=
HTTPS_PID=
MAILBOX_PID=
SERVICE_STARTED=0
FETCHVAULT_OPENED=0

say() { printf '%s\n' "$*"; }
stage() { printf '\n== %s\n' "$*"; }
die() {
    printf 'demo: %s\n' "$*" >&2
    exit 1
}

usage() { sed -n '2,14p' "$0" | sed 's/^# \{0,1\}//'; }

parse_args() {
    while [ $# -gt 0 ]; do
        case $1 in
        --no-windows) WINDOWS=0 ;;
        --prebuilt) PREBUILT=${2:?--prebuilt needs a folder}; shift ;;
        --build-dir) BUILD_DIR=${2:?--build-dir needs a folder}; shift ;;
        --sandbox) SANDBOX=${2:?--sandbox needs a folder}; shift ;;
        -h | --help) usage; exit 0 ;;
        *) usage >&2; exit 2 ;;
        esac
        shift
    done
    SANDBOX=$(realpath -m "$SANDBOX")
}

check_display() {
    [ "$WINDOWS" = 1 ] || return 0
    if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
        say "demo: no display (neither DISPLAY nor WAYLAND_DISPLAY is set); run it under Xvfb: xvfb-run -a tools/demo.sh, or without windows: tools/demo.sh --no-windows" >&2
        exit 2
    fi
    # Set before HOME moves into the sandbox: X clients find their cookie through it.
    if [ -n "${DISPLAY:-}" ] && [ -z "${XAUTHORITY:-}" ] && [ -f "$HOME/.Xauthority" ]; then
        export XAUTHORITY=$HOME/.Xauthority
    fi
}

# Under xvfb-run the display takes only clients that hold the cookie in xvfb-run's own authority
# file, so a viewer or xdotool from another shell needs both names.
say_how_to_attach() {
    [ -n "${DISPLAY:-}" ] || return 0
    say "The windows open on display $DISPLAY. To watch or drive them from another shell:"
    if [ -n "${XAUTHORITY:-}" ]; then
        say "    export DISPLAY=$DISPLAY XAUTHORITY=$XAUTHORITY"
    else
        say "    export DISPLAY=$DISPLAY"
    fi
    say "    x11vnc -display \$DISPLAY -localhost -nopw   (a viewer on port 5900), or xdotool, import -window root shot.png"
}

install_and_build() {
    if [ -n "$PREBUILT" ]; then
        BUILD_DIR=$(realpath "$PREBUILT")
        return
    fi
    stage "Installing what is missing"
    "$ROOT/tools/install-deps.sh"
    stage "Building"
    local targets=(sendvault fetchvault cb5-encipher callbook5server)
    if [ -z "$BUILD_DIR" ]; then
        (cd "$ROOT" && cmake --preset default >/dev/null)
        BUILD_DIR=$ROOT/build/default
    else
        BUILD_DIR=$(realpath -m "$BUILD_DIR")
        cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    fi
    cmake --build "$BUILD_DIR" -j "$(nproc)" --target "${targets[@]}"
}

find_programs() {
    SENDVAULT=$BUILD_DIR/uploader/sendvault
    FETCHVAULT=$BUILD_DIR/downloader/fetchvault
    DUMMY_SERVER=$BUILD_DIR/tests/peers/callbook5server
    ENCIPHER=$(find "$BUILD_DIR/tools" -name cb5-encipher -type f -perm -u+x -print -quit 2>/dev/null || true)
    [ -x "$DUMMY_SERVER" ] || die "the dummy server is not built: $DUMMY_SERVER"
    [ -n "$ENCIPHER" ] || die "the enciphering tool cb5-encipher is not built in $BUILD_DIR/tools"
    if [ "$WINDOWS" = 1 ]; then
        [ -x "$SENDVAULT" ] || die "Sendvault is not built: $SENDVAULT"
        [ -x "$FETCHVAULT" ] || die "Fetchvault is not built: $FETCHVAULT"
    fi
}

# The sandbox holds a scratch HOME, so the product folder ($HOME/Public/...) and the program data
# folder ($HOME/.local/share/...) of both programs live inside it.
make_sandbox() {
    stage "Making the sandbox $SANDBOX"
    if [ -e "$SANDBOX" ]; then
        if [ -e "$SANDBOX/.cb5-demo-sandbox" ]; then
            rm -rf -- "$SANDBOX"
        elif [ -n "$(ls -A "$SANDBOX" 2>/dev/null)" ]; then
            die "$SANDBOX exists and is not a demo sandbox; name another with --sandbox"
        fi
    fi
    HOME_DIR=$SANDBOX/home
    PRODUCT=$HOME_DIR/Public/Tarnwell\ Software/Callbook\ 5
    DATA_HOME=$HOME_DIR/.local/share
    BASE=$DATA_HOME/Tarnwell\ Software/Callbook5Server
    CONFIG=$BASE/Config
    DATA=$BASE/Data
    BACKUPS=$BASE/Backups
    FTP_HOME=$SANDBOX/ftp-server
    NOTIFY_DIR=$SANDBOX/notification-service
    SERVICE_STATE=$SANDBOX/service-manager
    RUN=$SANDBOX/run
    mkdir -p "$SANDBOX" "$PRODUCT" "$CONFIG" "$DATA" "$BACKUPS" "$FTP_HOME" "$NOTIFY_DIR" \
        "$SERVICE_STATE/units" "$SERVICE_STATE/pids" "$RUN" "$SANDBOX/tmp" "$HOME_DIR/.config"
    : >"$SANDBOX/.cb5-demo-sandbox"
    make_database
    write_ini "$PRODUCT/Callbook5Server.ini" "[Folders]" "BaseFolder=$BASE" "ConfigFolder=$CONFIG" \
        "BackupsFolder=$BACKUPS"
    write_ini "$PRODUCT/Sendvault.ini" "[UserDetails]" "Name=$CUSTOMER_NAME" "Email=customer@example.com"
    say "Demo database in $BASE"
}

# Ini files as the programs write them: CR LF line ends.
write_ini() {
    local file=$1
    shift
    printf '%s\r\n' "$@" >"$file"
}

make_database() {
    write_ini "$CONFIG/DBConfig.config" "[Database]" "Name=Demo Callbook" "Format=5"
    write_ini "$CONFIG/Server.settings" "[Server]" "Port=5150" "Workers=4"
    write_ini "$DATA/$REPAIRED_FILE" "Callbook 5 demo data" "Index: damaged"
    write_ini "$DATA/Contacts.dat" "Ada Lovelace;London" "Alan Turing;Wilmslow"
    write_ini "$DATA/Calls.dat" "2024-03-01 09:30;Ada Lovelace" "2024-03-02 14:05;Alan Turing"
    write_ini "$BACKUPS/Callbook-2024-02-28.backup" "demo backup of 28 February"
    write_ini "$BACKUPS/Callbook-2024-03-01.backup" "demo backup of 1 March"
    write_ini "$BACKUPS/DBConfig.2024-03-01" "[Database]" "Name=Demo Callbook"
    write_ini "$BACKUPS/Notes.txt" "not a backup: the backup dialog leaves it out"
}

# From here on every program the demo runs sees the sandbox as its machine.
enter_sandbox() {
    export HOME=$HOME_DIR
    export TMPDIR=$SANDBOX/tmp
    export XDG_CONFIG_HOME=$HOME_DIR/.config
    export XDG_DATA_HOME=$DATA_HOME
    export PATH=$ROOT/tests/peers:$PATH
    export CB5_SYSTEMCTL_STATE=$SERVICE_STATE
    export CB5_SYSTEMCTL_NO_RECORD=1
    export XDG_RUNTIME_DIR=$SANDBOX/run/xdg-runtime
    mkdir -p -m 700 "$XDG_RUNTIME_DIR"
    unset XDG_PUBLICSHARE_DIR
}

# Starts a peer script with its stdin on a FIFO that this shell holds open on descriptor FD, so the
# peer also goes when the demo is killed outright. Sets PEER_PID and PEER_PORT.
start_peer() {
    local name=$1 fd=$2
    shift 2
    local fifo=$RUN/$name.stdin out=$RUN/$name.out
    mkfifo "$fifo"
    "$PYTHON" "$@" <"$fifo" >"$out" 2>"$RUN/$name.log" &
    PEER_PID=$!
    eval "exec $fd>\"\$fifo\""
    local i
    for i in $(seq 300); do
        PEER_PORT=$(sed -n 's/^PORT \([0-9]*\)$/\1/p' "$out")
        [ -n "$PEER_PORT" ] && return 0
        kill -0 "$PEER_PID" 2>/dev/null || break
        sleep 0.1
    done
    die "the $name did not start: $(cat "$RUN/$name.log")"
}

start_servers() {
    stage "Starting the local servers"
    FTP_PASSWORD=${CB5_DEMO_FTP_PASSWORD:-$(openssl rand -hex 12)}
    start_peer ftp-server 7 "$ROOT/tests/peers/ftp_server.py" --user "$FTP_USER" --password "$FTP_PASSWORD" \
        --home "$FTP_HOME" --log "$RUN/ftp-commands.log"
    FTP_PID=$PEER_PID FTP_PORT=$PEER_PORT
    say "FTP server on 127.0.0.1:$FTP_PORT, its folder $FTP_HOME"
    start_peer notification-service 8 "$ROOT/tests/peers/https_server.py" --dir "$NOTIFY_DIR" --mode one-line
    HTTPS_PID=$PEER_PID HTTPS_PORT=$PEER_PORT
    say "HTTPS notification service on 127.0.0.1:$HTTPS_PORT"
    start_report_mailbox
    printf '%s\n' "$DUMMY_SERVER" "$DUMMY_LIFETIME_SECONDS" >"$SERVICE_STATE/units/$SERVICE_UNIT"
    systemctl start "$SERVICE_UNIT"
    SERVICE_STARTED=1
    say "Service \"Callbook 5 Server\" running (stand-in service manager, process $(cat "$SERVICE_STATE/pids/$SERVICE_UNIT.pid"))"
}

encipher() { "$ENCIPHER" "$KEY" "$1"; }

# The maker's error-report mailbox: a local SMTP server (STARTTLS and AUTH required) that keeps
# each report the programs mail, and the section of Callbook5Support.ini that names it.
MAILBOX_USER=reports
start_report_mailbox() {
    MAILBOX_DIR=$SANDBOX/report-mailbox
    MAILBOX_PASSWORD=$(openssl rand -hex 12)
    mkdir -p "$MAILBOX_DIR"
    start_peer report-mailbox 9 "$ROOT/tests/peers/smtp_server.py" --dir "$MAILBOX_DIR" --mode starttls \
        --user "$MAILBOX_USER" --password "$MAILBOX_PASSWORD"
    MAILBOX_PID=$PEER_PID MAILBOX_PORT=$PEER_PORT
    say "Error-report mailbox (SMTP, STARTTLS) on 127.0.0.1:$MAILBOX_PORT"
}
error_reports_section() {
    printf '%s\r\n' "" "[ErrorReports]" "Server=127.0.0.1" "Port=$MAILBOX_PORT" \
        "Sender=programs@customer.example" "Mailbox=crash-reports@tarnwell.example" \
        "UserName=$(encipher "$MAILBOX_USER")" "Password=$(encipher "$MAILBOX_PASSWORD")" \
        "CAFile=$MAILBOX_DIR/ca.pem" >>"$PRODUCT/Callbook5Support.ini"
}
report_mails() {
    say "  Error reports the mailbox received:"
    "$PYTHON" "$ROOT/tools/demo/support.py" mails "$MAILBOX_DIR"
}

write_support_ini() {
    stage "Writing the connection settings"
    KEY=$(openssl rand -hex 20 | tr a-f A-F)
    WEB_PASSWORD=${CB5_DEMO_WEB_PASSWORD:-$(openssl rand -hex 12)}
    write_ini "$PRODUCT/Callbook5Support.ini" \
        "[FTP]" \
        "Server=$(encipher 127.0.0.1)" \
        "UserName=$(encipher "$FTP_USER")" \
        "Password=$(encipher "$FTP_PASSWORD")" \
        "Key=$KEY" \
        "Port=$FTP_PORT" \
        "" \
        "[Notification]" \
        "Host=127.0.0.1:$HTTPS_PORT" \
        "WebPassword=$(encipher "$WEB_PASSWORD")" \
        "SupportEmail=support@tarnwell.example" \
        "CAFile=$NOTIFY_DIR/ca.pem"
    error_reports_section
    say "$PRODUCT/Callbook5Support.ini (values enciphered with this run's key)"
}

# The programs run with the peers' descriptors closed, so only this shell keeps the peers alive.
open_sendvault() {
    stage "Opening Sendvault"
    say_how_to_attach
    say "Click through the wizard: Next opens the backup dialog (\"Include Backups\" is ticked): tick"
    say "backups or none, OK; your name and e-mail address, Next; wait for the archive and its upload,"
    say "OK the service's reply; Finish ends it."
    "$SENDVAULT" 7>&- 8>&- 9>&- || say "Sendvault ended with status $?"
}

stand_in_upload() {
    stage "Uploading the demo database (no windows: a stand-in in place of Sendvault)"
    local files=("$CONFIG"/* "$DATA"/* "$PRODUCT/Callbook5Server.ini")
    CB5_DEMO_FTP_PASSWORD=$FTP_PASSWORD "$PYTHON" "$ROOT/tools/demo/support.py" upload --port "$FTP_PORT" \
        --user "$FTP_USER" --name "$CUSTOMER_NAME" "${files[@]}"
}

play_support() {
    stage "Playing support"
    REPAIR_CODE=$(CB5_DEMO_FTP_PASSWORD=$FTP_PASSWORD "$PYTHON" "$ROOT/tools/demo/support.py" play \
        --port "$FTP_PORT" --user "$FTP_USER" --config "$CONFIG" --data "$DATA" --change "$REPAIRED_FILE") ||
        return 1
    write_ini "$PRODUCT/Fetchvault.ini" "[Settings]" "RepairCode=$REPAIR_CODE"
    say "Repair code: $REPAIR_CODE (written into Fetchvault.ini)"
}

open_fetchvault() {
    stage "Opening Fetchvault"
    say "The repair code is filled in: Download, Yes, OK; Install, Yes, OK; Exit ends it."
    FETCHVAULT_OPENED=1
    "$FETCHVAULT" 7>&- 8>&- 9>&- || say "Fetchvault ended with status $?"
}

list_files() {
    local f
    for f in "$@"; do
        [ -f "$f" ] && say "    ${f#"$SANDBOX"/}"
    done
    return 0
}

report() {
    stage "The sandbox stays: $SANDBOX"
    say "  Product folder: ${PRODUCT#"$SANDBOX"/}"
    list_files "$PRODUCT"/*.ini
    say "  On the FTP server (the upload and the repaired archive):"
    list_files "$FTP_HOME"/*
    if [ "$WINDOWS" = 1 ]; then
        say "  Archives Sendvault made:"
        list_files "$DATA_HOME/Tarnwell Software/Sendvault"/*
        say "  Notifications the service received:"
        "$PYTHON" "$ROOT/tools/demo/support.py" notifications "$NOTIFY_DIR/requests.jsonl"
    else
        say "  Without windows the road ran a stand-in upload in place of Sendvault: no archive of"
        say "  Sendvault's, no notification, and no Fetchvault, so no download and no install."
    fi
    [ -z "${MAILBOX_DIR:-}" ] || report_mails
    local now
    now=$(tr -d '\r' <"$DATA/$REPAIRED_FILE" | tail -n 1)
    if [ "$FETCHVAULT_OPENED" = 1 ] && grep -q "Repaired by" "$DATA/$REPAIRED_FILE"; then
        say "  Installed database files:"
        list_files "$CONFIG"/* "$DATA"/*
        say "    $REPAIRED_FILE now reads: $now"
    else
        say "  Nothing was installed: the database folders hold the demo database as it was made."
        say "    $REPAIRED_FILE still reads: $now"
    fi
    say "  Service \"Callbook 5 Server\" at the end of the road: ${SERVICE_STATE_AT_END:-unknown}"
    say "  Activity logs:"
    local log
    for log in "$PRODUCT/ServerLogs"/*.logfile; do
        [ -f "$log" ] || continue
        say "    ${log#"$SANDBOX"/}"
        tr -d '\r' <"$log" | sed 's/^/      /'
    done
}

# Read before the servers stop: whether the road left the server service running.
note_service_state() {
    SERVICE_STATE_AT_END=$(systemctl is-active "$SERVICE_UNIT" 2>/dev/null || true)
}

stop_servers() {
    if [ "$SERVICE_STARTED" = 1 ]; then
        systemctl stop "$SERVICE_UNIT" || true
        SERVICE_STARTED=0
    fi
    exec 7>&- 8>&- 9>&-
    local pid
    for pid in $FTP_PID $HTTPS_PID $MAILBOX_PID; do
        kill -TERM "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    FTP_PID= HTTPS_PID= MAILBOX_PID=
}

interrupted() {
    trap - INT TERM
    say ""
    say "demo: interrupted; stopping the servers"
    note_service_state
    stop_servers
    report
    exit 130
}

main() {
    parse_args "$@"
    check_display
    install_and_build
    find_programs
    make_sandbox
    enter_sandbox
    trap stop_servers EXIT
    trap interrupted INT TERM
    start_servers
    write_support_ini
    if [ "$WINDOWS" = 1 ]; then
        open_sendvault
    else
        stand_in_upload
    fi
    if ! play_support; then
        say "Support has nothing to send back, so Fetchvault is not opened."
    elif [ "$WINDOWS" = 1 ]; then
        open_fetchvault
    fi
    note_service_state
    stop_servers
    report
}

main "$@"
