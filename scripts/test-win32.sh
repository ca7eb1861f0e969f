#!/usr/bin/env bash
# Builds the Windows binaries and runs their test suite under Wine, headless.
# Usage: scripts/test-win32.sh [build-dir] [extra ctest arguments...]
# The Wine prefix lives in <build-dir>/wineprefix; it is booted once and
# reused while the Wine version stays the same.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-win32}
[ $# -gt 0 ] && shift
jobs=${JOBS:-$(nproc)}

"$root/scripts/build-win32.sh" "$build"

prefix="$build/wineprefix"
"$root/tests/win32/wine-prefix.sh" "$prefix"

# One wine server for the whole run: programs start quickly and share it.
# One that is running already (an earlier run still ending) is used as it is.
export WINEPREFIX="$prefix" WINEARCH=win32 WINEDEBUG=-all
unset DISPLAY WAYLAND_DISPLAY
if wineserver -p 30 2>/dev/null; then
  stop_server() { WINEPREFIX="$prefix" wineserver -k 2>/dev/null || true; }
  trap stop_server EXIT
fi

echo "== Windows tests under Wine"
start=$(date +%s)
ctest --test-dir "$build" --output-on-failure -j"$jobs" --timeout 120 "$@"
echo "Windows tests took $(( $(date +%s) - start )) s"
