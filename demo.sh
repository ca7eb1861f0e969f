#!/usr/bin/env bash
# The main job end to end: make a short CD image of music-like audio, rip it
# through a fault layer with verified reading, encode the tracks to tagged WMA
# files, show their properties and tags, and play them back through the
# player plug-in to compare with what went in.
set -euo pipefail
cd "$(dirname "$0")"

scripts/install-deps.sh native
echo "== building"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target cdrip PELDRIN wmaencode glamber mustral zorbalt wmaplay wavcompare >/dev/null

work=build/demo
rm -rf "$work"
mkdir -p "$work"
tracks=3

echo
echo "== 1. a CD image of music-like audio ($tracks tracks)"
build/cdrip --make-image "$work/disc" --tracks $tracks --seconds 12 | tee "$work/source.txt"

echo
echo "== 2. ripping it in secure mode through a fault layer that jitters every read"
build/cdrip --secure --faults jitter --no-anchor --seed 7 -o "$work/ripped" "$work/disc/disc.cue" | tee "$work/rip.txt"

echo
echo "== 3. the ripped tracks against the source"
crcs() { grep -o 'CRC32 [0-9A-F]*' "$1" | awk '{print $2}'; }
paste <(crcs "$work/source.txt") <(crcs "$work/rip.txt") | nl -w2 -s' ' | while read -r n source ripped; do
  if [ "$source" = "$ripped" ]; then verdict="identical"; else verdict="DIFFERENT"; fi
  printf 'track %02d  source %s  ripped %s  %s\n' "$n" "$source" "$ripped" "$verdict"
done
if [ "$(crcs "$work/source.txt")" != "$(crcs "$work/rip.txt")" ]; then
  echo "the rip does not match the source" >&2
  exit 1
fi

echo
echo "== 4. encoding each track to WMA with PELDRIN (128 kbit/s, tagged)"
for n in $(seq 1 $tracks); do
  nn=$(printf '%02d' "$n")
  build/wmaencode -o "$work/track$nn" -b 128000 \
    -t "Demo track $n" -a "The Test Signals" -A "Demo Disc" -y 2026 -g "Electronic" \
    --description "Ripped and encoded by demo.sh" --copyright "CC0" --url "https://example.org/demo" \
    --encoded-by "wmaencode" -n "$n" "$work/ripped/track$nn.wav"
done

echo
echo "== 5. the files' properties (as FFmpeg sees them) and tag records (as the plug-in gives them)"
for n in $(seq 1 $tracks); do
  f="$work/track$(printf '%02d' "$n").wma"
  ffprobe -v error -show_entries format=duration,bit_rate,size:stream=codec_name,sample_rate,channels \
    -of compact=p=0 "$f" | sed "s|^|$(basename "$f"): |"
done
build/wmaplay --tags "$work"/track*.wma

echo
echo "== 6. playing the files back through the plug-in, against the ripped audio"
for n in $(seq 1 $tracks); do
  nn=$(printf '%02d' "$n")
  build/wmaplay --quiet -o "$work/played$nn.wav" "$work/track$nn.wma"
  printf 'track %s: ' "$nn"
  build/wavcompare "$work/ripped/track$nn.wav" "$work/played$nn.wav"
done

echo
echo "Done. Everything the demo made is in $work/."
