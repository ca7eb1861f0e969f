#!/usr/bin/env bash
# Creates (once) a headless 32-bit Wine prefix for the Windows tests.
# Usage: wine-prefix.sh <prefix-dir>
# The prefix uses the null graphics driver (no X server needed) and has the
# crash dialog turned off, so a crashing program ends its test instead of
# hanging it. Concurrent callers wait for the one that boots the prefix.
set -euo pipefail
prefix=${1:?usage: wine-prefix.sh <prefix-dir>}
mkdir -p "$(dirname "$prefix")"
prefix=$(cd "$(dirname "$prefix")" && pwd)/$(basename "$prefix")
ready="$prefix.ready"
stamp="wine=$(wine --version 2>/dev/null || echo none)"

is_ready() { [ -f "$ready" ] && [ -f "$prefix/user.reg" ] && [ "$(cat "$ready")" = "$stamp" ]; }
is_ready && exit 0

exec 9>"$prefix.lock"
flock 9
is_ready && exit 0

export WINEPREFIX="$prefix" WINEARCH=win32 WINEDEBUG=-all
# No Mono or Gecko installer prompts, no display.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
rm -rf "$prefix" "$ready"
echo "wine-prefix: booting $prefix" >&2
start=$(date +%s)
timeout -k 10 180 wineboot -i >/dev/null 2>&1
timeout -k 10 60 wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1
timeout -k 10 60 wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1
timeout -k 10 60 wineserver -w
echo "wine-prefix: ready after $(( $(date +%s) - start )) s" >&2
echo "$stamp" >"$ready"
