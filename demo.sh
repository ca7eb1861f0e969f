#!/usr/bin/env bash
# The main job end to end: make a short CD image of music-like audio, then in
# one command rip it through a fault layer with verified reading, encode the
# tracks to tagged WMA files and play them back through the player plug-in to
# compare with what went in; show the files' properties and tags. The set-up
# prints one line a step; its own output is in build/logs/.
set -euo pipefail
cd "$(dirname "$0")"

. scripts/steps.sh
step "installing packages" install scripts/install-deps.sh native
step "configuring (build/)" configure-normal cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
step "building the programs" build-demo \
  cmake --build build -j"$(nproc)" --target cdrip PELDRIN glamber mustral zorbalt wmaplay

work=build/demo
rm -rf "$work"
mkdir -p "$work"
tracks=3

echo
echo "== 1. a CD image of music-like audio ($tracks tracks)"
build/cdrip --make-image "$work/disc" --tracks $tracks --seconds 12 | tee "$work/source.txt"

# Titles for the tracks, as a cue sheet made by a burning program would give them.
awk -v tracks=$tracks 'NR == 1 { print "TITLE \"Demo Disc\""; print "PERFORMER \"The Test Signals\"" }
  { print } /^  TRACK/ { n++; printf "    TITLE \"Demo track %d\"\n", n }' "$work/disc/disc.cue" > "$work/disc/titled.cue"
mv "$work/disc/titled.cue" "$work/disc/disc.cue"

echo
echo "== 2. the whole job in one command: ripping in secure mode through a fault layer that jitters"
echo "      every read, encoding each track to tagged WMA (128 kbit/s) with PELDRIN as it is read"
echo "      (several tracks at once), and playing each file back through the plug-in against the ripped audio"
build/cdrip --secure --faults jitter --no-anchor --seed 7 --format wma -b 128000 --check-playback \
  --year 2026 --genre Electronic --comment "Ripped and encoded by demo.sh" --no-accuraterip \
  -o "$work/wma" "$work/disc/disc.cue" | tee "$work/rip.txt"

echo
echo "== 3. the ripped tracks against the source"
# "NN CRC" per track, in track order (the rip reports each track as it is done).
crcs() { awk '/^track [0-9]/ { n = $2 } /CRC32/ { print n, $2 }' "$1" | sort -n; }
paste <(crcs "$work/source.txt") <(crcs "$work/rip.txt") | while read -r n source _ ripped; do
  if [ "$source" = "$ripped" ]; then verdict="identical"; else verdict="DIFFERENT"; fi
  printf 'track %02d  source %s  ripped %s  %s\n' "$n" "$source" "$ripped" "$verdict"
done
if [ "$(crcs "$work/source.txt")" != "$(crcs "$work/rip.txt")" ]; then
  echo "the rip does not match the source" >&2
  exit 1
fi

echo
echo "== 4. the files' properties (as FFmpeg sees them) and tag records (as the plug-in gives them)"
for n in $(seq 1 $tracks); do
  f="$work/wma/track$(printf '%02d' "$n").wma"
  ffprobe -v error -show_entries format=duration,bit_rate,size:stream=codec_name,sample_rate,channels \
    -of compact=p=0 "$f" | sed "s|^|$(basename "$f"): |"
done
build/wmaplay --tags "$work"/wma/track*.wma

echo
echo "Done. Everything the demo made is in $work/."
