#!/usr/bin/env bash
# Checks a DLL's export table with objdump -p: exactly the given names, each
# undecorated, exported by name with the given ordinal.
# Usage: check-exports.sh OBJDUMP DLL NAME=ORDINAL...
set -euo pipefail
objdump=$1 dll=$2
shift 2
dump=$("$objdump" -p "$dll")
base=$(sed -n 's/^Ordinal Base[[:space:]]*\([0-9]*\).*/\1/p' <<<"$dump" | head -n1)
[ -n "$base" ] || { echo "$dll: no export table"; exit 1; }
# "[Ordinal/Name Pointer] Table" lines: "[   i] name", i = ordinal - base.
actual=$(sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$dump" \
         | sed -n 's/^[[:space:]]*\[[[:space:]]*\([0-9]*\)\][[:space:]]*\(.*\)$/\2=\1/p' \
         | awk -F= -v base="$base" '{ print $1 "=" ($2 + base) }' | sort)
expected=$(printf '%s\n' "$@" | sort)
if [ "$actual" != "$expected" ]; then
  echo "$dll exports:"; echo "$actual"
  echo "expected:"; echo "$expected"
  exit 1
fi
echo "$dll: exports as expected"
