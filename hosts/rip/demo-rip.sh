#!/usr/bin/env bash
# Demonstration of verified ripping: makes a short CD image of simulated
# music, rips it through simulated drive faults in secure mode, and checks
# that every ripped track has the source's CRC32.
# Usage: hosts/rip/demo-rip.sh [BUILD_DIR] [WORK_DIR] ["PROFILE..."] [LIBRARY]
set -euo pipefail
build=${1:-build}
work=${2:-$(mktemp -d /tmp/cdrip-demo-XXXXXX)}
profiles=${3:-"short-reads drops jitter flaky"}
library=${4:-$build/glamber.so}
cdrip="$build/cdrip"
mkdir -p "$work"

echo "== making a CD image of simulated music in $work/image"
"$cdrip" --make-image "$work/image" --tracks 3 --seconds 10 --seed 2026 | tee "$work/source.txt"

crcs() { grep -o 'CRC32 [0-9A-F]\{8\}' "$1" || true; }
failed=0
for profile in $profiles; do
  echo "== ripping it through the '$profile' fault profile in secure mode"
  status=0
  "$cdrip" "$work/image/disc.cue" -o "$work/rip-$profile" --secure --faults "$profile" --no-anchor --seed 7 \
    --library "$library" | tee "$work/rip-$profile.txt" || status=$?
  if [ "$status" -eq 0 ] && [ "$(crcs "$work/source.txt")" = "$(crcs "$work/rip-$profile.txt")" ]; then
    echo "== $profile: every ripped track has the source's CRC32, despite the faults"
  else
    echo "== $profile: the rip differs from the source (cdrip exit status $status)" >&2
    failed=1
  fi
done
exit $failed
