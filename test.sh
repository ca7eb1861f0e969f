#!/usr/bin/env bash
# Builds everything and runs the whole test suite: the normal build, the same
# tests under AddressSanitizer and UndefinedBehaviorSanitizer, a short fuzzing
# pass over the instrumented tree, and the Windows build under Wine.
# One line per step; each step's own output is in build/logs/.
set -euo pipefail
cd "$(dirname "$0")"
jobs=$(nproc)
. scripts/steps.sh

step "installing packages" install scripts/install-deps.sh native

step "configuring (normal, build/)" configure-normal cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
step "building (normal)" build-normal cmake --build build -j"$jobs"
test_step "testing (normal)" test-normal ctest --test-dir build --output-on-failure -j"$jobs" --timeout 300

step "configuring (sanitizers, build-asan/)" configure-asan \
  cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DSANITIZE=ON -DBUILD_BENCH=OFF
step "building (sanitizers)" build-asan cmake --build build-asan -j"$jobs"
test_step "testing (AddressSanitizer and UndefinedBehaviorSanitizer)" test-asan \
  env ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j"$jobs" --timeout 600 -LE no-sanitizer

step "installing packages (fuzz)" install-fuzz scripts/install-deps.sh fuzz
step "fuzz smoke pass (build-fuzz/)" fuzz-smoke scripts/fuzz-smoke.sh
grep -E '^fuzz smoke pass' "$(log_file fuzz-smoke)" | tail -n 1 | sed 's/^/  /' || true

if [ -x scripts/test-win32.sh ]; then
  step "installing packages (Windows)" install-win32 scripts/install-deps.sh win32
  step "building (Windows, build-win32/)" build-win32 scripts/build-win32.sh
  test_step "testing (Windows under Wine)" test-win32 scripts/test-win32.sh
fi
