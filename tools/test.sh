#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/install-deps.sh

jobs=$(nproc)
cmake --preset default >/dev/null
cmake --build --preset default -j "$jobs"
status=0
ctest --preset default -j "$jobs" --timeout 600 || status=$?

if [ -x tools/test-windows.sh ]; then
  tools/test-windows.sh || status=$?
fi
exit $status
