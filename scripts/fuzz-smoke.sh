#!/usr/bin/env bash
# The fuzz smoke pass: builds the instrumented tree (build-fuzz/, clang with
# libFuzzer, ASan and UBSan everywhere), replays every seed and every input
# under fuzz/regressions/<target>/, then fuzzes each target for a while, all
# targets at once. Fails on any crash, leak, timeout or out-of-memory input;
# those are kept under build-fuzz/smoke/artifacts/. Ends with each target's
# coverage and executions per second.
#
# Usage: scripts/fuzz-smoke.sh [seconds per target, default 60]
# FUZZ_BUILD_DIR, FUZZ_FIXTURES_DIR and JOBS override the build directory,
# the shared fixtures folder (../shared/fixtures) and the job count.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
build=${FUZZ_BUILD_DIR:-$root/build-fuzz}
jobs=${JOBS:-$(nproc)}
fixtures=${FUZZ_FIXTURES_DIR:-$root/../shared/fixtures}
[ -d "$fixtures/wma" ] || { echo "fuzz-smoke: no WMA fixtures in $fixtures/wma (set FUZZ_FIXTURES_DIR)" >&2; exit 2; }

"$root/scripts/install-deps.sh" fuzz

# target name -> its folder under fuzz/seeds and fuzz/regressions
targets=(encoder_run reader_file glamber_read plugin_table)
declare -A seeds=(
  [encoder_run]="$root/fuzz/seeds/encoder_run"
  [reader_file]="$fixtures/wma"
  [glamber_read]="$root/fuzz/seeds/glamber_read"
  [plugin_table]="$fixtures/wma"
)
declare -A dictionaries=(
  [encoder_run]="$root/fuzz/dict/encoder.dict"
  [reader_file]="$root/fuzz/dict/wma.dict"
  [plugin_table]="$root/fuzz/dict/wma.dict"
)
# Per-input limits: the glamber target's own caps end every read well
# within them; a hang or a runaway allocation is a finding.
common_options=(-timeout=25 -rss_limit_mb=2560 -malloc_limit_mb=2048)

echo "== fuzz build ($build)"
CC=clang-14 CXX=clang++-14 cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFUZZ=ON \
  -DBUILD_TESTING=OFF -DBUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j"$jobs"

work=$build/smoke
rm -rf "$work"
mkdir -p "$work/artifacts"

# A regression input named NAME.fixture-patch stands for a fixture with a few
# bytes changed, so that no fixture is copied into the tree. Its lines:
#   fixture <path under ../shared/fixtures>
#   patch <byte offset> <hex bytes>
materialise_patch() {
  local description=$1 out=$2 fixture="" offset bytes
  while read -r word a b; do
    case "$word" in
      fixture) fixture=$fixtures/$a; cp "$fixture" "$out"; chmod u+w "$out" ;;
      patch) offset=$a; bytes=$b
        [ -n "$fixture" ] || { echo "$description: patch before fixture" >&2; return 1; }
        printf "$(echo "$bytes" | sed 's/../\\x&/g')" | dd of="$out" bs=1 seek="$offset" conv=notrunc status=none ;;
      ''|'#'*) ;;
      *) echo "$description: unknown line '$word'" >&2; return 1 ;;
    esac
  done <"$description"
}

regression_inputs() {
  local target=$1 folder=$root/fuzz/regressions/$1 input
  [ -d "$folder" ] || return 0
  mkdir -p "$work/regressions/$target"
  for input in "$folder"/*; do
    [ -f "$input" ] || continue
    case "$input" in
      *.fixture-patch)
        local out=$work/regressions/$target/$(basename "$input" .fixture-patch)
        materialise_patch "$input" "$out"
        echo "$out" ;;
      *) echo "$input" ;;
    esac
  done
}

failed=0
echo "== replaying seeds and regression inputs"
for target in "${targets[@]}"; do
  binary=$build/fuzz/fuzz_$target
  mapfile -t inputs < <(find "${seeds[$target]}" -maxdepth 1 -type f | sort; regression_inputs "$target")
  # Given no file at all, libFuzzer would fuzz instead of replaying.
  [ ${#inputs[@]} -gt 0 ] || { echo "  $target: no seeds in ${seeds[$target]}"; failed=1; continue; }
  if "$binary" "${common_options[@]}" -artifact_prefix="$work/artifacts/replay-$target-" "${inputs[@]}" \
       >"$work/replay-$target.log" 2>&1; then
    echo "  $target: ${#inputs[@]} inputs pass"
  else
    echo "  $target: FAILED (see $work/replay-$target.log)"
    grep -E '^(Running|==[0-9]+==ERROR|==fuzz contract broken==|SUMMARY)' "$work/replay-$target.log" | tail -n 4 | sed 's/^/    /'
    failed=1
  fi
done

# A finding whose report matches a line of fuzz/known-open (a fault already
# filed, its input under fuzz/regressions-pending/) is listed but does not
# fail the pass; its input goes to known-open/ and the target fuzzes on for
# the rest of its time. Anything else fails.
known_open_match() {
  local target=$1 message=$2 known pattern
  [ -f "$root/fuzz/known-open" ] || return 1
  while read -r known pattern; do
    case "$known" in ''|'#'*) continue ;; esac
    [ "$known" = "$target" ] && echo "$message" | grep -qE -- "$pattern" && return 0
  done <"$root/fuzz/known-open"
  return 1
}

fuzz_target() {
  local target=$1 corpus=$work/corpus/$1 deadline=$((SECONDS + seconds)) round=0 left message
  local options=("${common_options[@]}" -print_final_stats=1 -artifact_prefix="$work/artifacts/$target-")
  [ -n "${dictionaries[$target]:-}" ] && options+=(-dict="${dictionaries[$target]}")
  mkdir -p "$corpus"
  while :; do
    left=$((deadline - SECONDS))
    [ $round -eq 0 ] || [ $left -ge 5 ] || return 0
    round=$((round + 1))
    if (cd "$work" && exec "$build/fuzz/fuzz_$target" "${options[@]}" -max_total_time="$left" "$corpus" \
          "${seeds[$target]}" >"$work/fuzz-$target.$round.log" 2>&1); then
      return 0
    fi
    message=$(grep -m1 -E '^==fuzz contract broken==' "$work/fuzz-$target.$round.log" || true)
    known_open_match "$target" "$message" || return 1
    echo "$message" >>"$work/known-open-$target.txt"
    mkdir -p "$work/known-open"
    find "$work/artifacts" -maxdepth 1 -name "$target-crash-*" -exec mv {} "$work/known-open/" \;
  done
}

echo "== fuzzing each target for $seconds s"
pids=()
for target in "${targets[@]}"; do
  fuzz_target "$target" &
  pids+=($!)
done
for i in "${!targets[@]}"; do
  target=${targets[$i]}
  if ! wait "${pids[$i]}"; then
    log=$(ls -t "$work"/fuzz-"$target".*.log | head -n 1)
    echo "  $target: FAILED (see $log)"
    grep -E '^(==[0-9]+==ERROR|==fuzz contract broken==|SUMMARY)' "$log" | tail -n 3 | sed 's/^/    /'
    failed=1
  fi
  if [ -f "$work/known-open-$target.txt" ]; then
    echo "  $target: known open faults met (not failing the pass; inputs in $work/known-open/):"
    sort "$work/known-open-$target.txt" | uniq -c | sed 's/^/    /'
  fi
done

findings=$(find "$work/artifacts" -type f \( -name '*crash-*' -o -name '*leak-*' -o -name '*timeout-*' -o -name '*oom-*' \) | sort)
if [ -n "$findings" ]; then
  echo "== inputs that failed (replay one with: build-fuzz/fuzz/fuzz_<target> FILE)"
  echo "$findings" | sed 's/^/  /'
  failed=1
fi

echo "== coverage and speed"
printf '  %-14s %8s %10s %8s\n' target cov: exec/s corpus
for target in "${targets[@]}"; do
  cov=$(cat "$work"/fuzz-"$target".*.log | grep -oE 'cov: [0-9]+' | cut -d' ' -f2 | sort -n | tail -n 1 || true)
  runs=$(cat "$work"/fuzz-"$target".*.log | grep -oE 'stat::number_of_executed_units: *[0-9]+' | grep -oE '[0-9]+$' \
         | awk '{ total += $1 } END { print total + 0 }' || true)
  units=$(find "$work/corpus/$target" -type f | wc -l)
  printf '  %-14s %8s %10s %8s\n' "$target" "${cov:-?}" "$(( ${runs:-0} / seconds ))" "$units"
done

if [ $failed -ne 0 ]; then
  echo "fuzz smoke pass FAILED"
  exit 1
fi
echo "fuzz smoke pass: no findings"
