#!/usr/bin/env bash
# Builds the 32-bit Windows binaries alone into build-win32/ (or the directory
# given as the first argument) with mingw-w64.
# Usage: scripts/build-win32.sh [build-dir] [extra cmake --build arguments...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-win32}
[ $# -gt 0 ] && shift
jobs=${JOBS:-$(nproc)}

"$root/scripts/install-deps.sh" win32

cmake -S "$root" -B "$build" \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/i686-w64-mingw32.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DBUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j"$jobs" "$@"
echo "Windows binaries in $build:"
(cd "$build" && ls -1 ./*.exe ./*.dll 2>/dev/null | sed 's|^\./|  |') || true
