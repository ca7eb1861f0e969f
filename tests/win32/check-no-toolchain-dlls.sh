#!/usr/bin/env bash
# Fails when a Windows binary of the build, at any depth, needs a toolchain
# DLL at run time (libgcc, libstdc++, libwinpthread), or when there is no
# binary to check.
# Usage: check-no-toolchain-dlls.sh <objdump> <build-dir>
set -euo pipefail
objdump=$1
build=$2
# Every binary of the build, not the Wine prefix or the copies tests make.
binaries=()
while IFS= read -r -d '' binary; do
  binaries+=("$binary")
done < <(find "$build" \( -path "$build/wineprefix" -o -name CMakeFiles -o -name 'launcher cases' \
                          -o -name 'harness.*' \) -prune \
                      -o -type f \( -iname '*.exe' -o -iname '*.dll' \) -print0)
[ ${#binaries[@]} -gt 0 ] || { echo "no .exe or .dll in $build"; exit 1; }
status=0
for binary in "${binaries[@]}"; do
  needed=$("$objdump" -p "$binary" | sed -n 's/^\s*DLL Name: //p')
  if bad=$(grep -iE '^(libgcc|libstdc\+\+|libwinpthread)' <<<"$needed"); then
    echo "${binary#"$build"/} needs: $bad"
    status=1
  fi
done
[ $status -eq 0 ] && echo "checked ${#binaries[@]} binaries: no toolchain DLL needed"
exit $status
