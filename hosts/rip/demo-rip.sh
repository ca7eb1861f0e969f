#!/usr/bin/env bash
# Demonstration of verified ripping: makes a short CD image of simulated
# music, rips it through simulated drive faults in secure mode, and shows
# that every ripped track has the source's CRC32.
# Usage: hosts/rip/demo-rip.sh [BUILD_DIR] [WORK_DIR] [FAULT_PROFILE] [LIBRARY]
set -euo pipefail
build=${1:-build}
work=${2:-$(mktemp -d /tmp/cdrip-demo-XXXXXX)}
faults=${3:-flaky}
library=${4:-$build/glamber.so}
cdrip="$build/cdrip"
mkdir -p "$work"

echo "== making a CD image of simulated music in $work/image"
"$cdrip" --make-image "$work/image" --tracks 3 --seconds 10 --seed 2026 | tee "$work/source.txt"

echo "== ripping it through the '$faults' fault profile in secure mode"
status=0
"$cdrip" "$work/image/disc.cue" -o "$work/rip" --secure --faults "$faults" --seed 7 --library "$library" | tee "$work/rip.txt" || status=$?

crcs() { grep -o 'CRC32 [0-9A-F]\{8\}' "$1"; }
if [ "$status" -eq 0 ] && [ "$(crcs "$work/source.txt")" = "$(crcs "$work/rip.txt")" ]; then
  echo "== every ripped track has the source's CRC32, despite the faults"
else
  echo "== the rip differs from the source (cdrip exit status $status)" >&2
  exit 1
fi
