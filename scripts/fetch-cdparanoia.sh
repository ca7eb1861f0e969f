#!/usr/bin/env bash
# Fetches and unpacks Debian's cdparanoia source package into DEST, through an
# apt set-up of our own under DEST/apt: the system's sources, lists and cache
# are left as they are. Prints nothing but errors; succeeds at once when the
# sources are already there.
#
# Usage: scripts/fetch-cdparanoia.sh DEST
# DEST/source is the unpacked tree (paranoia/, interface/, ...).
set -euo pipefail

dest=${1:?usage: fetch-cdparanoia.sh DEST}
mkdir -p "$dest"
dest=$(cd "$dest" && pwd)
[ -f "$dest/source/paranoia/paranoia.c" ] && exit 0

# The machine's own Debian mirror, so that the fetch goes where apt already goes.
mirror=$(grep -hs -E '^(URIs:|deb )' /etc/apt/sources.list.d/*.sources /etc/apt/sources.list.d/*.list \
           /etc/apt/sources.list 2>/dev/null \
         | grep -v -- '-security' | grep -o -E 'https?://[^ ]+' | head -n1 || true)
mirror=${mirror:-http://deb.debian.org/debian}
keyring=/usr/share/keyrings/debian-archive-keyring.gpg

apt_dir="$dest/apt"
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
echo "deb-src [signed-by=$keyring] $mirror bookworm main" >"$apt_dir/sources.list"
apt_options=(
  -o "Dir::Etc::SourceList=$apt_dir/sources.list"
  -o "Dir::Etc::SourceParts=/dev/null"
  -o "Dir::State::Lists=$apt_dir/lists"
  -o "Dir::Cache=$apt_dir/cache"
  -o "Debug::NoLocking=1"
  -o "APT::Sandbox::User=root"
)

apt-get "${apt_options[@]}" -q update >"$apt_dir/update.log" 2>&1 \
  || { cat "$apt_dir/update.log" >&2; echo "fetch-cdparanoia: apt-get update failed" >&2; exit 1; }

work="$dest/download"
rm -rf "$work"
mkdir -p "$work"
(cd "$work" && apt-get "${apt_options[@]}" -q source --download-only cdparanoia) >"$apt_dir/source.log" 2>&1 \
  || { cat "$apt_dir/source.log" >&2; echo "fetch-cdparanoia: apt-get source failed" >&2; exit 1; }

dsc=$(ls "$work"/cdparanoia_*.dsc | head -n1)
rm -rf "$dest/source.tmp"
dpkg-source -x "$dsc" "$dest/source.tmp" >"$apt_dir/unpack.log" 2>&1 \
  || { cat "$apt_dir/unpack.log" >&2; echo "fetch-cdparanoia: dpkg-source failed" >&2; exit 1; }
mv "$dest/source.tmp" "$dest/source"
