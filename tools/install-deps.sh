#!/usr/bin/env bash
# Installs the Debian packages that the build, the tests, their peers and the demo need.
# Only what is missing is installed; as root directly, otherwise through sudo.
set -euo pipefail

packages=(
  # build
  cmake ninja-build g++ pkg-config
  qt6-base-dev qt6-svg-dev libgl-dev libcurl4-openssl-dev libzip-dev zlib1g-dev libisal-dev libgcrypt20-dev
  libgtest-dev googletest
  # libzip's CMake package checks that its command-line tools exist
  zipcmp zipmerge ziptool
  # test peers and tools
  python3 python3-pyftpdlib python3-aiosmtpd openssl curl zip unzip procps
  # the demo's display; the screenshots' window manager
  xvfb xauth jwm
  # the Windows build of the support library, run under Wine
  mingw-w64 wine64 libgcrypt-mingw-w64-dev
  # the install test checks the desktop entries with it
  desktop-file-utils
)
if [ "${CB5_BENCH_DEPS:-0}" = 1 ]; then
  packages+=(p7zip-full time pigz proftpd-basic)
fi

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null || true)
  [ "$status" = installed ] || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -q
"${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
