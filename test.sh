#!/usr/bin/env bash
# Builds everything and runs the whole test suite: the normal build, the same
# tests under AddressSanitizer and UndefinedBehaviorSanitizer, a short fuzzing
# pass over the instrumented tree, and the Windows build under Wine.
set -euo pipefail
cd "$(dirname "$0")"
jobs=$(nproc)

scripts/install-deps.sh native

echo "== build (build/)"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$jobs"
echo "== tests"
ctest --test-dir build --output-on-failure -j"$jobs" --timeout 300

echo "== sanitizer build (build-asan/)"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DSANITIZE=ON -DBUILD_BENCH=OFF >/dev/null
cmake --build build-asan -j"$jobs"
echo "== tests under AddressSanitizer and UndefinedBehaviorSanitizer"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j"$jobs" --timeout 600 -LE no-sanitizer

echo "== fuzz smoke pass (build-fuzz/)"
scripts/fuzz-smoke.sh

if [ -x scripts/test-win32.sh ]; then
  echo "== Windows build under Wine"
  scripts/test-win32.sh
fi
