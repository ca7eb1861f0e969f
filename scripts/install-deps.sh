#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only those that
# are missing. Usage: scripts/install-deps.sh [native] [win32] [fuzz]
set -euo pipefail

native_packages=(
  build-essential cmake pkg-config git ca-certificates
  libgtest-dev libbenchmark-dev
  ffmpeg libavcodec-dev libavformat-dev libavutil-dev libswresample-dev
  libtag1-dev libcdparanoia-dev libcdio-dev libsndfile1-dev zlib1g-dev libdeflate-dev cd-paranoia
  libcurl4-openssl-dev libdiscid-dev libssl-dev nlohmann-json3-dev libcue-dev
  libpulse-dev pulseaudio pulseaudio-utils
  valgrind python3-mutagen time
  gstreamer1.0-plugins-base-apps gstreamer1.0-plugins-ugly gstreamer1.0-libav
)
win32_packages=(
  g++-mingw-w64-i686 mingw-w64-tools binutils-mingw-w64-i686 wine wine32:i386
  dpkg-dev
  gstreamer1.0-plugins-base:i386 gstreamer1.0-plugins-good:i386
  gstreamer1.0-plugins-ugly:i386 gstreamer1.0-libav:i386
  ffmpeg
)

# The fuzz build: clang with its sanitizer runtimes and libFuzzer, and the
# engine's Debian source (fetched with dpkg-source) built instrumented.
fuzz_packages=(
  clang-14 libclang-rt-14-dev libfuzzer-14-dev
  dpkg-dev
)

groups=("$@")
[ ${#groups[@]} -gt 0 ] || groups=(native)

wanted=()
need_i386=0
for group in "${groups[@]}"; do
  case "$group" in
    native) wanted+=("${native_packages[@]}") ;;
    win32) wanted+=("${win32_packages[@]}"); need_i386=1 ;;
    fuzz) wanted+=("${native_packages[@]}" "${fuzz_packages[@]}") ;;
    *) echo "unknown package group: $group" >&2; exit 2 ;;
  esac
done

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)

if [ $need_i386 -eq 1 ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  "${sudo_cmd[@]}" dpkg --add-architecture i386
  rm -f /tmp/.orv-apt-updated
fi

# A name without an architecture means the machine's own (or "all"): with
# the i386 build of the same package also installed, dpkg-query answers one
# line per architecture, so each line is judged on its own.
native_arch=$(dpkg --print-architecture)
installed() {
  local name=$1 arch=${1#*:}
  [ "$arch" = "$name" ] && arch=""
  dpkg-query -W -f='${Status} ${Architecture}\n' "$name" 2>/dev/null |
    while read -r want flag state architecture; do
      [ "$want $flag $state" = "install ok installed" ] || continue
      if [ -n "$arch" ] || [ "$architecture" = "$native_arch" ] || [ "$architecture" = all ]; then
        echo yes; break
      fi
    done | grep -q yes
}

missing=()
for p in "${wanted[@]}"; do
  installed "$p" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
if [ ! -e /tmp/.orv-apt-updated ]; then
  "${sudo_cmd[@]}" apt-get update -q
  touch /tmp/.orv-apt-updated
fi
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
