#!/usr/bin/env bash
# Decoding and tag-record speed of the mustral plug-in, driven through the
# player host, side by side with FFmpeg's command line in the same run.
#
#   bench/decode/run.sh [BUILD_DIR]     (default: build)
#
# Makes two 10-minute WMA files with FFmpeg (44.1 kHz stereo, played
# straight through, and 48 kHz stereo, converted), decodes each with
#   wmaplay -o - FILE > /dev/null
#   ffmpeg -i FILE -f s16le -ar 44100 -ac 2 - > /dev/null
# in turns, best of five runs each (RUNS=n to change), and reads the tag
# records of a few hundred files in one wmaplay --tags run, against one
# ffprobe per file. A WAV row writes the 44.1 kHz file with wmaplay -o and
# with ffmpeg -f wav.
set -euo pipefail

build=${1:-build}
build=$(cd "$build" && pwd)
wmaplay="$build/wmaplay"
[ -x "$wmaplay" ] && [ -f "$build/mustral.so" ] || { echo "build wmaplay and mustral first" >&2; exit 1; }
work="$build/bench-decode"
fixtures=${FIXTURES:-"$(cd "$(dirname "$0")/../.." && pwd)/../shared/fixtures/wma"}
mkdir -p "$work"

calc() { awk "BEGIN { print ($1) }"; }

make_file() {  # rate, output
    [ -s "$2" ] && return
    ffmpeg -v error -y -f lavfi \
        -i "aevalsrc=0.4*sin(2*PI*440*t)+0.1*sin(2*PI*3520*t)|0.4*sin(2*PI*660*t)+0.1*sin(2*PI*5280*t):s=$1:d=600" \
        -c:a wmav2 -b:a 128k "$2.part.wma"
    mv "$2.part.wma" "$2"
}

seconds_of() {  # command...; prints its wall time in seconds
    local start end
    start=$(date +%s.%N)
    "$@" >/dev/null 2>&1
    end=$(date +%s.%N)
    calc "$end - $start"
}

# The machine may be shared: the two commands run in turns, five times
# each, so that a change of load hits both alike; the best time of each
# counts.
runs=${RUNS:-5}
decode_row() {  # label, file
    local ours="" theirs="" t
    for _ in $(seq "$runs"); do
        t=$(seconds_of bash -c "'$wmaplay' --quiet -o - '$2' > /dev/null")
        if [ -z "$ours" ] || [ "$(calc "$t < $ours")" = 1 ]; then ours=$t; fi
        t=$(seconds_of bash -c "ffmpeg -v error -i '$2' -f s16le -ar 44100 -ac 2 - > /dev/null")
        if [ -z "$theirs" ] || [ "$(calc "$t < $theirs")" = 1 ]; then theirs=$t; fi
    done
    printf '%-28s wmaplay %7.3f s   ffmpeg %7.3f s   speed ratio %5.2f x (target >= 1.20)\n' \
        "$1" "$ours" "$theirs" "$(calc "$theirs / $ours")"
}

make_file 44100 "$work/ten_minutes_44100.wma"
make_file 48000 "$work/ten_minutes_48000.wma"

echo "10-minute files, best of $runs runs in turns:"
decode_row "pass-through (44.1 kHz)" "$work/ten_minutes_44100.wma"
decode_row "converted (48 kHz)" "$work/ten_minutes_48000.wma"

# Writing a WAV file: the same decode with the file written by wmaplay and
# by ffmpeg, and the write calls each makes when strace is there.
wav_row() {  # file
    local ours="" theirs="" t
    for _ in $(seq "$runs"); do
        t=$(seconds_of "$wmaplay" --quiet -o "$work/ours.wav" "$1")
        if [ -z "$ours" ] || [ "$(calc "$t < $ours")" = 1 ]; then ours=$t; fi
        t=$(seconds_of ffmpeg -v error -y -i "$1" -f wav -ar 44100 -ac 2 "$work/theirs.wav")
        if [ -z "$theirs" ] || [ "$(calc "$t < $theirs")" = 1 ]; then theirs=$t; fi
    done
    local writes="(install strace to count write calls)"
    if command -v strace >/dev/null; then
        writes=$(strace -f -c -e trace=write "$wmaplay" --quiet -o "$work/ours.wav" "$1" 2>&1 >/dev/null |
                 awk '$NF == "write" {print $(NF-1) " write calls"}')
    fi
    printf '%-28s wmaplay %7.3f s   ffmpeg %7.3f s   speed ratio %5.2f x   %s\n' \
        "WAV out (44.1 kHz)" "$ours" "$theirs" "$(calc "$theirs / $ours")" "$writes"
    rm -f "$work/ours.wav" "$work/theirs.wav"
}
wav_row "$work/ten_minutes_44100.wma"

files=()
for _ in $(seq 40); do
    for f in "$fixtures"/*.wma "$work"/ten_minutes_44100.wma; do files+=("$f"); done
done
count=${#files[@]}
start=$(date +%s.%N)
"$wmaplay" --tags "${files[@]}" > /dev/null
end=$(date +%s.%N)
ours=$(calc "$end - $start")
start=$(date +%s.%N)
for f in "${files[@]}"; do ffprobe -v error -show_entries format_tags -of json "$f" > /dev/null; done
end=$(date +%s.%N)
theirs=$(calc "$end - $start")
printf 'tag records: %d files   wmaplay --tags %6.3f s = %7.0f records/s (target >= 1000)   ffprobe per file %6.3f s   ratio %6.1f x\n' \
    "$count" "$ours" "$(calc "$count / $ours")" "$theirs" "$(calc "$theirs / $ours")"
