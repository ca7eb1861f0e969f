#!/usr/bin/env bash
# Checks that each launcher is a GUI-subsystem program without resources
# (no icon, version block or dialog) that needs nothing beyond the system's
# own DLLs.
# Usage: check-launcher-image.sh <objdump> <program.exe>...
set -euo pipefail
objdump=$1
shift
status=0
for program in "$@"; do
  name=$(basename "$program")
  headers=$("$objdump" -p "$program")
  grep -qE '^Subsystem\s+00000002' <<<"$headers" || { echo "$name: not a Windows GUI program"; status=1; }
  if "$objdump" -h "$program" | grep -q '\.rsrc'; then
    echo "$name: carries resources"; status=1
  fi
  others=$(sed -n 's/^\s*DLL Name: //p' <<<"$headers" | grep -viE '^(kernel32|user32|msvcrt)\.dll$' || true)
  [ -z "$others" ] || { echo "$name: needs $others"; status=1; }
done
[ $status -eq 0 ] && echo "checked $#: GUI subsystem, no resources, system DLLs only"
exit $status
