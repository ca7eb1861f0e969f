#!/usr/bin/env bash
# Checks the names by which mustral.dll binds to the converter in
# zorbalt.dll: exactly the given ones (GCC-mangled, see docs/windows.md), each
# exported by zorbalt.dll. A change here breaks a mustral.dll of an earlier
# release beside a new zorbalt.dll, and the other way round.
# Usage: check-converter-imports.sh OBJDUMP MUSTRAL.DLL ZORBALT.DLL NAME...
set -euo pipefail
objdump=$1 mustral=$2 zorbalt=$3
shift 3
# The import table lists each DLL as "DLL Name: x.dll" followed by lines
# "<vma> <hint> <name>" up to an empty line.
imported=$("$objdump" -p "$mustral" \
           | sed -n '/DLL Name: zorbalt.dll/,/^$/p' \
           | awk 'NF == 3 && $1 ~ /^[0-9a-f]+$/ { print $3 }' | sort)
exported=$("$objdump" -p "$zorbalt" \
           | sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' \
           | sed -n 's/^[[:space:]]*\[[[:space:]]*[0-9]*\][[:space:]]*//p' | sort)
expected=$(printf '%s\n' "$@" | sort)
status=0
if [ "$imported" != "$expected" ]; then
  echo "mustral.dll imports from zorbalt.dll:"; echo "$imported"
  echo "expected:"; echo "$expected"
  status=1
fi
missing=$(comm -23 <(echo "$imported") <(echo "$exported"))
[ -z "$missing" ] || { echo "zorbalt.dll does not export: $missing"; status=1; }
[ $status -eq 0 ] && echo "mustral.dll binds to zorbalt.dll by the $# documented names"
exit $status
