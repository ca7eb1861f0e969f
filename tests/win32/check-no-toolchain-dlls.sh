#!/usr/bin/env bash
# Fails when a Windows binary of the build needs a toolchain DLL at run time
# (libgcc, libstdc++, libwinpthread), or when there is no binary to check.
# Usage: check-no-toolchain-dlls.sh <objdump> <build-dir>
set -euo pipefail
objdump=$1
build=$2
shopt -s nullglob
binaries=("$build"/*.exe "$build"/*.dll)
[ ${#binaries[@]} -gt 0 ] || { echo "no .exe or .dll in $build"; exit 1; }
status=0
for binary in "${binaries[@]}"; do
  needed=$("$objdump" -p "$binary" | sed -n 's/^\s*DLL Name: //p')
  if bad=$(grep -iE '^(libgcc|libstdc\+\+|libwinpthread)' <<<"$needed"); then
    echo "$(basename "$binary") needs: $bad"
    status=1
  fi
done
[ $status -eq 0 ] && echo "checked ${#binaries[@]} binaries: no toolchain DLL needed"
exit $status
