#!/usr/bin/env bash
# Installs the build into a scratch prefix and checks what lands there.
#   test_install_tree.sh BUILD_DIR
set -uo pipefail

BUILD=$1
PREFIX=$(mktemp -d "${TMPDIR:-/tmp}/cb5-install-test-XXXXXX")
trap 'rm -rf -- "$PREFIX"' EXIT
. "$(dirname "$0")/../support/check.sh"
desktop_value() { sed -n "s/^$2=//p" "$1" | head -n 1; }

check "cmake --install succeeds" cmake --install "$BUILD" --prefix "$PREFIX"
for tool in sendvault fetchvault cb5-encipher; do
    check "bin/$tool is installed and runnable" [ -x "$PREFIX/bin/$tool" ]
done
for program in sendvault fetchvault; do
    entry=$PREFIX/share/applications/$program.desktop
    icon=$PREFIX/share/icons/hicolor/scalable/apps/$program.svg
    check "$program has a desktop entry" [ -f "$entry" ]
    check "$program's entry starts the program" [ "$(desktop_value "$entry" Exec)" = "$program" ]
    check "$program's entry names its icon" [ "$(desktop_value "$entry" Icon)" = "$program" ]
    check "$program has a scalable icon" grep -q "<svg" "$icon"
    if command -v desktop-file-validate >/dev/null; then
        check "$program's entry is valid" desktop-file-validate "$entry"
    fi
done

checks_done "install tree"
