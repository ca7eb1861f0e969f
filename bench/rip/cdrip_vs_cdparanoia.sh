#!/usr/bin/env bash
# A clean rip of a 74-minute image in secure mode: cdrip against cd-paranoia,
# which reads the same sheet through libcdio with cdparanoia's engine, in the
# same run. Prints the seconds of each (best of RUNS, CPU time of the
# process and its children) and their ratio, and checks that both rips are
# the source's bytes.
# Usage: bench/rip/cdrip_vs_cdparanoia.sh [BUILD_DIR] [RUNS]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
runs=${2:-3}
work=$(mktemp -d /tmp/bench-cdrip-XXXXXX)
trap 'rm -rf "$work"' EXIT
command -v cd-paranoia >/dev/null || { echo "cd-paranoia is not installed (Debian package cd-paranoia)" >&2; exit 2; }

"$build/cdrip" --make-image "$work/img" --tracks 15 --seconds 296 --seed 74 > "$work/source.txt"

# CPU seconds (user + system) of one command, run in $work/out.
cpu_seconds() {
  rm -rf "$work/out" && mkdir "$work/out"
  ( cd "$work/out" && /usr/bin/time -f '%U %S' -o "$work/time" "$@" > "$work/log" 2>&1 ) ||
    { echo "failed: $*" >&2; tail -3 "$work/log" >&2; exit 1; }
  awk '{ printf "%.3f\n", $1 + $2 }' "$work/time"
}

best() { sort -n | head -1; }
# "NN CRC" per track, in track order: tracks are reported as they finish.
crcs() { awk '/^track / { t = $2 } /CRC32 / { for (i = 1; i < NF; ++i) if ($i == "CRC32") print t, $(i + 1) }' "$1" | sort; }

cdrip_best=$(for _ in $(seq "$runs"); do cpu_seconds "$build/cdrip" --secure "$work/img/disc.cue" -o .; done | best)
cp "$work/log" "$work/cdrip.txt"
[ "$(crcs "$work/source.txt")" = "$(crcs "$work/cdrip.txt")" ] || { echo "cdrip's rip differs from the source" >&2; exit 1; }

paranoia_best=$(for _ in $(seq "$runs"); do cpu_seconds cd-paranoia -d "$work/img/disc.cue" -B; done | best)
# cd-paranoia's WAV data against the source's bytes, track by track.
python3 - "$work" <<'PY'
import sys, wave
work = sys.argv[1]
src = open(f"{work}/img/disc.bin", "rb").read()
track = 296 * 75 * 2352
for t in range(15):
    got = wave.open(f"{work}/out/track{t + 1:02d}.cdda.wav").readframes(1 << 30)
    if got != src[t * track:(t + 1) * track]:
        sys.exit(f"cd-paranoia's track {t + 1} differs from the source")
PY

awk -v a="$cdrip_best" -v b="$paranoia_best" 'BEGIN {
  printf "clean 74-minute image, secure mode, CPU seconds (best of runs)\n"
  printf "  cdrip --secure          %8.2f s\n", a
  printf "  cd-paranoia -d cue -B   %8.2f s\n", b
  printf "  ratio cdrip / cd-paranoia  %.2f\n", a / b
}'
