#!/usr/bin/env bash
# The fuzz smoke pass: builds the instrumented tree (build-fuzz/, clang with
# libFuzzer, ASan and UBSan everywhere), replays every seed and every input
# under fuzz/regressions/<target>/, then fuzzes each target for a while, all
# targets at once. Fails on any crash, leak, timeout or out-of-memory input;
# those are kept under build-fuzz/smoke/artifacts/. Ends with each target's
# coverage and executions per second.
#
# Usage: scripts/fuzz-smoke.sh [seconds per target, default 60]
# FUZZ_BUILD_DIR and JOBS override the build directory and the job count.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
build=${FUZZ_BUILD_DIR:-$root/build-fuzz}
jobs=${JOBS:-$(nproc)}
fixtures=$root/../shared/fixtures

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
  if "$binary" "${common_options[@]}" -artifact_prefix="$work/artifacts/replay-$target-" "${inputs[@]}" \
       >"$work/replay-$target.log" 2>&1; then
    echo "  $target: ${#inputs[@]} inputs pass"
  else
    echo "  $target: FAILED (see $work/replay-$target.log)"
    grep -E '^(Running|==[0-9]+==ERROR|==fuzz contract broken==|SUMMARY)' "$work/replay-$target.log" | tail -n 4 | sed 's/^/    /'
    failed=1
  fi
done

echo "== fuzzing each target for $seconds s"
pids=()
for target in "${targets[@]}"; do
  corpus=$work/corpus/$target
  mkdir -p "$corpus"
  options=("${common_options[@]}" -max_total_time="$seconds" -print_final_stats=1
           -artifact_prefix="$work/artifacts/$target-")
  [ -n "${dictionaries[$target]:-}" ] && options+=(-dict="${dictionaries[$target]}")
  (cd "$work" && exec "$build/fuzz/fuzz_$target" "${options[@]}" "$corpus" "${seeds[$target]}" \
     >"$work/fuzz-$target.log" 2>&1) &
  pids+=($!)
done
for i in "${!targets[@]}"; do
  if ! wait "${pids[$i]}"; then
    echo "  ${targets[$i]}: FAILED (see $work/fuzz-${targets[$i]}.log)"
    grep -E '^(==[0-9]+==ERROR|==fuzz contract broken==|SUMMARY)' "$work/fuzz-${targets[$i]}.log" | tail -n 3 | sed 's/^/    /'
    failed=1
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
  log=$work/fuzz-$target.log
  cov=$(grep -oE 'cov: [0-9]+' "$log" | tail -n 1 | cut -d' ' -f2 || true)
  speed=$(grep -oE 'stat::average_exec_per_sec: *[0-9]+' "$log" | grep -oE '[0-9]+$' || true)
  units=$(find "$work/corpus/$target" -type f | wc -l)
  printf '  %-14s %8s %10s %8s\n' "$target" "${cov:-?}" "${speed:-?}" "$units"
done

if [ $failed -ne 0 ]; then
  echo "fuzz smoke pass FAILED"
  exit 1
fi
echo "fuzz smoke pass: no findings"
