#!/usr/bin/env bash
# The whole job, disc to checked WMA files, on a 74-minute image of 15
# tracks (secure mode, jitter on every read, 128 kbit/s), done four ways in
# one run:
#   (a) cdrip --format wma --check-playback            the one command
#   (b) cdrip to WAV, then wmaencode, wmaplay and wavcompare track after track
#   (c) cd-paranoia -d disc.cue -B on the clean image   the peer's plain read
#   (d) cd-paranoia, then ffmpeg -c:a wmav2 for the 15 tracks at once
# and, to show what parallel encoding alone gives,
#   (e) cdrip to WAV, wmaencode -j on all tracks, the checks 15 at once;
#   (f) the one command against a simulated 52x drive (--drive-speed 52):
#       how long after the drive's last read the job ends.
# Prints wall and CPU seconds per stage, the largest process's peak memory,
# and the ratios c/a, b/a, d/a (above 1: the one command is faster). Each of
# (a) to (e) runs RUNS times, one after the other, and its fastest run is
# the one shown: on a shared machine a single run may meet another's load.
# (a) is skipped with a message while cdrip has no --check-playback.
# Usage: bench/wholejob/run.sh [BUILD_DIR] [SECONDS_PER_TRACK] [RUNS]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
seconds=${2:-296}
runs=${3:-3}
tracks=15
work=$(mktemp -d /tmp/bench-wholejob-XXXXXX)
trap 'rm -rf "$work"' EXIT
for tool in cd-paranoia ffmpeg /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed (scripts/install-deps.sh native)" >&2; exit 2; }
done

"$build/cdrip" --make-image "$work/img" --tracks "$tracks" --seconds "$seconds" --seed 74 > /dev/null
cue="$work/img/disc.cue"
rip=(--secure --faults jitter)

# Runs one stage in $work/$1 (made empty), the rest of the line as the
# command; appends "name wall cpu peakKiB" to $work/stages.
run_once() {
  local name=$1; shift
  rm -rf "${work:?}/$name" && mkdir "$work/$name"
  local start end
  start=$(date +%s.%N)
  ( cd "$work/$name" && /usr/bin/time -f '%U %S %M' -o "$work/time.$name" "$@" > "$work/log.$name" 2>&1 ) ||
    { echo "stage $name failed: $*" >&2; tail -5 "$work/log.$name" >&2; exit 1; }
  end=$(date +%s.%N)
  awk -v n="$name" -v s="$start" -v e="$end" '{ printf "%s %.3f %.3f %d\n", n, e - s, $1 + $2, $3 }' \
    "$work/time.$name" >> "$work/stages"
}

# The stage RUNS times; the report takes its fastest run (the last run's
# files stay for the checks below).
stage() {
  for _ in $(seq "$runs"); do run_once "$@"; done
}

# Every track played back through the player host and compared with its
# WAV: "lag 0" and an SNR, or the stage fails.
check_one() {
  "$1/wmaplay" --quiet -o "$2.played.wav" "$2.wma" &&
  "$1/wavcompare" "$2.wav" "$2.played.wav" | tee "$2.compare" | grep -q 'lag 0,'
}
export -f check_one

# (b) the tools in sequence.
sequential() {
  "$build/cdrip" $rip_args "$cue" -o . > rip.txt
  for n in $(seq -w 1 "$tracks"); do "$build/wmaencode" -j 1 -b 128000 -n "$n" -o "track$n" "track$n.wav" > /dev/null; done
  for n in $(seq -w 1 "$tracks"); do check_one "$build" "track$n"; done
}
export -f sequential
export build cue tracks
export rip_args="${rip[*]}"

# (e) the tools with the parallel encoder host.
parallel_tools() {
  "$build/cdrip" $rip_args "$cue" -o . > rip.txt
  "$build/wmaencode" -b 128000 -o . track*.wav > /dev/null
  ls track*.wav | sed 's/\.wav$//' | xargs -P "$tracks" -I{} bash -c 'check_one "$0" "$1"' "$build" {}
}
export -f parallel_tools

paranoia_then_ffmpeg() {
  cd-paranoia -d "$cue" -B > /dev/null 2>&1
  for f in track*.cdda.wav; do ffmpeg -nostdin -v error -y -i "$f" -c:a wmav2 -b:a 128k "${f%.cdda.wav}.wma" & done
  wait
}
export -f paranoia_then_ffmpeg

if "$build/cdrip" --help 2>&1 | grep -q -- '--check-playback'; then
  stage a "$build/cdrip" "${rip[@]}" --format wma --check-playback -b 128000 "$cue" -o .
  run_once f "$build/cdrip" "${rip[@]}" --format wma --check-playback -b 128000 --drive-speed 52 "$cue" -o .
else
  echo "(a) skipped: this cdrip has no --format wma --check-playback yet"
fi
stage b bash -c 'sequential'
stage c cd-paranoia -d "$cue" -B
stage d bash -c 'paranoia_then_ffmpeg'
stage e bash -c 'parallel_tools'

count() { ls "$work/$1"/$2 2>/dev/null | wc -l; }
[ "$(count b 'track*.wma')" = "$tracks" ] && [ "$(count d 'track*.wma')" = "$tracks" ] &&
  [ "$(count e 'track*.compare')" = "$tracks" ] || { echo "a stage did not write every track" >&2; exit 1; }

minutes=$(awk -v s="$seconds" -v t="$tracks" 'BEGIN { printf "%.0f", s * t / 60 }')
echo "whole job on a ${minutes}-minute image of $tracks tracks (secure, jitter on every read, 128 kbit/s; fastest of $runs runs, (f) once)"
awk '
  !seen[$1] || $2 < wall[$1] { wall[$1] = $2; cpu[$1] = $3; mem[$1] = $4; seen[$1] = 1 }
  END {
    split("a b c d e f", order, " ")
    label["a"] = "(a) cdrip --format wma --check-playback"
    label["b"] = "(b) cdrip, wmaencode, wmaplay+wavcompare in turn"
    label["c"] = "(c) cd-paranoia -d cue -B (clean image)"
    label["d"] = "(d) cd-paranoia, then 15 ffmpeg -c:a wmav2"
    label["e"] = "(e) cdrip, wmaencode -j, 15 checks at once"
    label["f"] = "(f) (a) from a simulated 52x drive"
    printf "%-50s %9s %9s %12s\n", "", "wall (s)", "CPU (s)", "peak (MiB)"
    for (i = 1; i <= 6; ++i) {
      k = order[i]
      if (seen[k]) printf "%-50s %9.2f %9.2f %12.0f\n", label[k], wall[k], cpu[k], mem[k] / 1024
    }
    if (seen["a"]) {
      printf "ratio c/a %.2f (target >= 1.0), b/a %.2f (target >= 5), d/a %.2f (target > 1)\n",
             wall["c"] / wall["a"], wall["b"] / wall["a"], wall["d"] / wall["a"]
    }
    printf "ratio b/e %.2f (parallel tools against the same tools in turn), c/e %.2f\n",
           wall["b"] / wall["e"], wall["c"] / wall["e"]
  }' "$work/stages"
echo "peak memory is that of the largest single process of the stage"
if [ -f "$work/log.f" ]; then
  # Under jitter a secure rip reads most sectors more than once, and each
  # read is paced: the drive's own time is that of every sector it read.
  once=$(awk -v s="$seconds" -v t="$tracks" 'BEGIN { printf "%.1f", s * t / 52 }')
  drive=$(grep -o 'sectors read [0-9]*' "$work/log.f" | awk '{ n += $3 } END { printf "%.1f", n / (52 * 75) }')
  echo "(f): the drive needs ${once} s to read each sector once, ${drive} s for every read the rip made;"
  echo "     $(grep -o "done .* after the drive's last read" "$work/log.f") (target: within 2 s)"
fi
