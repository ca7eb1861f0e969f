#!/usr/bin/env bash
# The shell-side harness tools together: winrun.exe runs a launcher that
# fails with its message box, boxclick.exe reads and closes the box, and
# winrun.exe then reports the launcher's exit code.
# Usage: harness_test.sh <build-dir> <emulator command...>
set -uo pipefail
build=$1
shift
emulator=("$@")
work=$(mktemp -d "$build/harness.XXXXXX")
trap 'rm -rf "$work"' EXIT
# A directory without orvmain.exe, so the launcher fails at once.
cp "$build/burnlaunch.exe" "$work/"
export WINRUN_LINE="\"Z:$(sed 's|/|\\|g' <<<"$work")\\burnlaunch.exe\" x.wav"

fail() { echo "FAILED: $*"; exit 1; }

"${emulator[@]}" "$build/boxclick.exe" --none Orvanto 300 || fail "boxclick --none saw a box"
"${emulator[@]}" "$build/winrun.exe" --timeout 20000 --env WINRUN_LINE >"$work/run.out" 2>&1 &
runner=$!
text=$("${emulator[@]}" "$build/boxclick.exe" Orvanto 15000 | tr -d '\r')
wait $runner
runner_status=$?
result=$(tr -d '\r' <"$work/run.out")
[ "$text" = "Failed to connect Orvanto main application" ] || fail "box text: [$text]"
[ "$result" = "exit code 1 (0x00000001)" ] || fail "runner said: [$result]"
[ $runner_status -eq 1 ] || fail "runner exit status $runner_status"
echo "boxclick and winrun: passed"
