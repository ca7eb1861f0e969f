#!/usr/bin/env bash
# Runs a Windows program under Wine in the given prefix, with a time limit.
# Usage: wine-run.sh <prefix-dir> <program.exe> [arguments...]
# WINE_RUN_TIMEOUT (seconds, default 120) bounds the run; on expiry the
# program is killed and the exit status is 124.
# Wine re-quotes the arguments it is given; to pass an exact command line use
# winrun.exe (see docs/windows.md).
set -uo pipefail
prefix=${1:?usage: wine-run.sh <prefix-dir> <program> [args...]}
shift
here=$(cd "$(dirname "$0")" && pwd)
"$here/wine-prefix.sh" "$prefix" || exit 125
export WINEPREFIX="$prefix" WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY

# Wine's own background processes (the desktop, services), started by the
# first program that needs them, inherit its output descriptors and outlive
# it. Output goes to files, so that a caller reading a pipe (ctest) is not
# kept waiting for them; the files are copied out once the program ends.
out=$(mktemp) err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
timeout -k 5 "${WINE_RUN_TIMEOUT:-120}" wine "$@" >"$out" 2>"$err"
status=$?
cat "$out"
cat "$err" >&2
exit $status
