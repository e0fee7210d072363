#!/bin/bash
# A private ProFTPD for the FTP benchmark: one user, its home as its root, on a free loopback port,
# run in the foreground from a configuration of its own in --dir (no system service, no PAM, no
# system users). The same protocol as tests/peers/ftp_server.py: prints "PORT <n>" once it
# listens; stops when its standard input closes or on SIGTERM.
# Usage: bench/proftpd.sh --user U --password P --home DIR --dir DIR [--port N]
set -euo pipefail

PORT=0
while [ $# -gt 0 ]; do
  case $1 in
    --user) FTP_USER=$2; shift 2 ;;
    --password) FTP_PASSWORD=$2; shift 2 ;;
    --home) HOME_DIR=$2; shift 2 ;;
    --dir) DIR=$2; shift 2 ;;
    --port) PORT=$2; shift 2 ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
done
: "${FTP_USER:?--user is needed}" "${FTP_PASSWORD:?--password is needed}" "${HOME_DIR:?--home is needed}" "${DIR:?--dir is needed}"
command -v proftpd > /dev/null || { echo "proftpd is not installed (Debian: proftpd-basic)" >&2; exit 1; }

mkdir -p "$DIR" "$HOME_DIR"
DIR=$(cd "$DIR" && pwd)
HOME_DIR=$(cd "$HOME_DIR" && pwd)
if [ "$PORT" = 0 ]; then
  PORT=$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
fi

# The FTP user is the one who runs this, so the files it puts belong to the caller.
uid=$(id -u) gid=$(id -g)
printf '%s:%s:%s:%s::%s:/bin/false\n' "$FTP_USER" "$(openssl passwd -6 "$FTP_PASSWORD")" "$uid" "$gid" "$HOME_DIR" > "$DIR/passwd"
printf '%s:x:%s:\n' "$(id -gn)" "$gid" > "$DIR/group"
chmod 600 "$DIR/passwd"

cat > "$DIR/proftpd.conf" << EOF
ServerName "benchmark"
ServerType standalone
DefaultServer on
UseIPv6 off
DefaultAddress 127.0.0.1
SocketBindTight on
Port $PORT
MaxInstances 8
User $(id -un)
Group $(id -gn)
PidFile $DIR/proftpd.pid
ScoreboardFile $DIR/proftpd.scoreboard
SystemLog $DIR/proftpd.log
TransferLog none
WtmpLog off
UseReverseDNS off
ControlsEngine off
DelayEngine off
AuthPAM off
AuthOrder mod_auth_file.c
AuthUserFile $DIR/passwd
AuthGroupFile $DIR/group
RequireValidShell off
RootLogin on
DefaultRoot ~
AllowOverwrite on
Umask 022
EOF

proftpd --nodaemon --config "$DIR/proftpd.conf" < /dev/null > "$DIR/proftpd.out" 2>&1 &
server=$!
trap 'kill "$server" 2> /dev/null; wait "$server" 2> /dev/null' EXIT
trap 'exit 0' TERM INT
for _ in $(seq 100); do
  (exec 3<> "/dev/tcp/127.0.0.1/$PORT") 2> /dev/null && break
  kill -0 "$server" 2> /dev/null || { echo "proftpd did not start: $(cat "$DIR/proftpd.out" "$DIR/proftpd.log" 2> /dev/null)" >&2; exit 1; }
  sleep 0.1
done
echo "PORT $PORT"
cat <&0 > /dev/null &  # until standard input closes; waited for so that SIGTERM is taken at once
wait $!
