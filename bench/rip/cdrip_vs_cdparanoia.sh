#!/usr/bin/env bash
# A clean rip of a 74-minute image in secure mode with one engine context:
# cdrip --readers 1 against cd-paranoia, which reads the same sheet through
# libcdio with cdparanoia's engine, in the same run. Prints the wall and CPU
# seconds of each (best of RUNS; CPU of the process and its children) and
# their ratios, and checks that both rips are the source's bytes.
# Usage: bench/rip/cdrip_vs_cdparanoia.sh [BUILD_DIR] [RUNS]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
runs=${2:-3}
work=$(mktemp -d /tmp/bench-cdrip-XXXXXX)
trap 'rm -rf "$work"' EXIT
command -v cd-paranoia >/dev/null || { echo "cd-paranoia is not installed (Debian package cd-paranoia)" >&2; exit 2; }

"$build/cdrip" --make-image "$work/img" --tracks 15 --seconds 296 --seed 74 > "$work/source.txt"

# "wall cpu" seconds of one command (CPU: user + system), run in $work/out.
seconds() {
  rm -rf "$work/out" && mkdir "$work/out"
  ( cd "$work/out" && /usr/bin/time -f '%e %U %S' -o "$work/time" "$@" > "$work/log" 2>&1 ) ||
    { echo "failed: $*" >&2; tail -3 "$work/log" >&2; exit 1; }
  awk '{ printf "%.3f %.3f\n", $1, $2 + $3 }' "$work/time"
}

# The best wall and the best CPU time over the runs.
best() { awk 'NR == 1 || $1 < w { w = $1 } NR == 1 || $2 < c { c = $2 } END { print w, c }'; }
# "NN CRC" per track, in track order: tracks are reported as they finish.
crcs() { awk '/^track / { t = $2 } /CRC32 / { for (i = 1; i < NF; ++i) if ($i == "CRC32") print t, $(i + 1) }' "$1" | sort; }

cdrip_best=$(for _ in $(seq "$runs"); do seconds "$build/cdrip" --secure --readers 1 "$work/img/disc.cue" -o .; done | best)
cp "$work/log" "$work/cdrip.txt"
[ "$(crcs "$work/source.txt")" = "$(crcs "$work/cdrip.txt")" ] || { echo "cdrip's rip differs from the source" >&2; exit 1; }

paranoia_best=$(for _ in $(seq "$runs"); do seconds cd-paranoia -d "$work/img/disc.cue" -B; done | best)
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
  split(a, x, " "); split(b, y, " ")
  printf "clean 74-minute image, secure mode, one engine context (best of runs)\n"
  printf "                               wall (s)   CPU (s)\n"
  printf "  cdrip --secure --readers 1   %8.2f  %8.2f\n", x[1], x[2]
  printf "  cd-paranoia -d cue -B        %8.2f  %8.2f\n", y[1], y[2]
  printf "  ratio cdrip / cd-paranoia    %8.2f  %8.2f   (target <= 1.0)\n", x[1] / y[1], x[2] / y[2]
}'
