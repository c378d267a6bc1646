#!/usr/bin/env bash
# Finished clips rendered by the real main window (offscreen, its own timers),
# against FFmpeg alone: the very vectors the window ran, run by hand in the same
# run, rounds alternating product and floor (ABAB), medians.
# 1. One after another: <clips> clips of <seconds> s (1080p MPEG-2 to the preset)
#    dropped into the watch folder at once, the window rendering one at a time,
#    against the vectors back to back. Printed: the ratio, and where the
#    window's time went (FFmpeg, output check, the rest).
# 2. Renders at once: the same drop with the window's default renders at once
#    (as many as keep the cores busy), against the vectors run N at a time with
#    `xargs -P N` for N = 1, 2, 4, ... up to the cores; goal: at most 1.15x the
#    best N.
# 3. A card already in the folder when watching starts: <card clips> short
#    clips (1 s, 320x180): the time to the first render and to the card done,
#    against the vectors at the best N of the same run.
# Checked in every window round: each render's vector, with the temporary it
# wrote, is one of the window's diagnostic lines (the script fails otherwise).
# Every figure is printed with the load average at its end.
#   bench/bench_watchrender.sh <build folder> [rounds] [clips] [clip seconds] [card clips] [preset]
set -euo pipefail
build=${1:-build}
rounds=${2:-3}
count=${3:-10}
seconds=${4:-10}
cardCount=${5:-200}
preset=${6:-Prores Proxy}
program="$build/bench/bench_watchrender"
[ -x "$program" ] || { echo "build bench_watchrender first: cmake --build $build --target bench_watchrender" >&2; exit 1; }
ffprobe=$(command -v ffprobe)
ffmpeg=$(command -v ffmpeg)
cores=$(nproc)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$work/run"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
load() { cut -d' ' -f1 /proc/loadavg; }
field() { sed -n "s/.* $2 \([^ ]*\).*/\1/p" <<<"$1"; }

# source <file> <size> <seconds> <video bitrate>
source_clip() {
    "$ffmpeg" -hide_banner -nostdin -loglevel error -y \
        -f lavfi -i "testsrc2=size=$2:rate=25:duration=$3" \
        -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=$3" \
        -f lavfi -i "sine=frequency=550:sample_rate=48000:duration=$3" \
        -map 0:v -map 1:a -map 2:a -c:v mpeg2video -pix_fmt yuv422p -b:v "$4" -c:a pcm_s24le \
        -timecode 10:00:00:00 -f mxf "$1"
}

# window <source> <count> <renders at once, 0: default> <drop|card>: one round
# in fresh folders below $work/w; prints the window's line; leaves the vectors
# in $work/vectors.
window() {
    local dir="$work/w" i
    rm -rf "$dir" && mkdir -p "$dir/clips" "$dir/watch" "$dir/out" "$dir/baseline"
    for i in $(seq -w 1 "$2"); do ln "$1" "$dir/clips/Clip$i.mxf"; done
    "$program" "$dir/clips" "$dir/watch" "$dir/out" "$dir/baseline" "$ffmpeg" "$ffprobe" "$preset" 7200 "$3" "$4" \
        >"$dir/window.out" 2>"$dir/window.err" || { grep -v '^displayClips$' "$dir/window.out" | tail -25; tail -5 "$dir/window.err"; exit 1; }
    local missing=0 ran=0 vector
    while IFS= read -r vector; do
        ran=$((ran + 1))
        grep -Fxq -- "$vector" "$dir/window.out" || missing=$((missing + 1))
    done < <(sed -n 's/^ran //p' "$dir/window.out")
    if ((missing > 0 || ran != $2)); then
        echo "of the $ran renders' vectors, $missing aren't among the window's diagnostic lines (clips: $2)" >&2
        exit 1
    fi
    # xargs would take a line's trailing blank for a line going on.
    sed -n 's/^vector //p' "$dir/window.out" | sed 's/ *$//' >"$work/vectors"
    cp "$dir/window.out" "$work/last-window.out"
    grep '^window ' "$dir/window.out"
}

# floor <N>: the last window round's vectors, N at a time; prints the seconds.
floor() {
    rm -rf "$work/w/baseline" && mkdir -p "$work/w/baseline"
    local start end
    start=$(date +%s.%N)
    xargs -P "$1" -L 1 "$ffmpeg" -hide_banner -nostdin -loglevel error <"$work/vectors"
    end=$(date +%s.%N)
    awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f\n", b - a }'
}

ns=(1)
for ((n = 2; n <= cores; n *= 2)); do ns+=("$n"); done

# 1 and 2: the drop.
source_clip "$work/long.mxf" 1920x1080 "$seconds" 20M
for f in one one-floor many first-many; do : >"$work/$f"; done
for n in "${ns[@]}"; do : >"$work/floor$n"; done
for ((r = 1; r <= rounds; ++r)); do
    line=$(window "$work/long.mxf" "$count" 1 drop)
    field "$line" seconds >>"$work/one"
    floor 1 >>"$work/one-floor"
    cp "$work/last-window.out" "$work/one-window.out"
    line=$(window "$work/long.mxf" "$count" 0 drop)
    field "$line" seconds >>"$work/many"
    for n in "${ns[@]}"; do floor "$n" >>"$work/floor$n"; done
done
one=$(median <"$work/one"); oneFloor=$(median <"$work/one-floor")
awk -v n="$count" -v s="$seconds" -v p="$preset" -v r="$rounds" -v win="$one" -v base="$oneFloor" -v load="$(load)" 'BEGIN {
    printf "one after another: %d clips of %s s 1080p to %s, medians of %d: window %.1f s, FFmpeg alone %.1f s: %.2f s a clip of waiting, ratio %.2fx [load %s]\n", n, s, p, r, win, base, (win - base) / n, win / base, load
}'
sed -n 's/^clip .* render_start_s \([^ ]*\) check_start_s \([^ ]*\) done_s \([^ ]*\).*/\1 \2 \3/p' "$work/one-window.out" \
    | sort -n | awk -v win="$one" '
    { start[NR] = $1; check[NR] = $2; done[NR] = $3 }
    END {
        for (i = 1; i <= NR; ++i) { ffmpeg += check[i] - start[i]; checking += done[i] - check[i] }
        for (i = 2; i <= NR; ++i) gap += start[i] - done[i - 1]
        printf "one after another, the last round a clip: FFmpeg %.2f s, output check %.2f s, the rest %.2f s (first render %.2f s after the drop, %.2f s from one clip done to the next render)\n", ffmpeg / NR, checking / NR, (win - ffmpeg - checking) / NR, start[1], (NR > 1 ? gap / (NR - 1) : 0)
    }'
many=$(median <"$work/many")
best=0; bestN=1; floors=""
for n in "${ns[@]}"; do
    m=$(median <"$work/floor$n")
    floors+="${floors:+, }-P $n ${m} s"
    if awk -v m="$m" -v b="$best" 'BEGIN { exit !(b == 0 || m < b) }'; then best=$m; bestN=$n; fi
done
awk -v n="$count" -v r="$rounds" -v win="$many" -v best="$best" -v bestN="$bestN" -v floors="$floors" -v load="$(load)" -v cores="$cores" 'BEGIN {
    printf "renders at once (the default on %d cores): window %.1f s; the vectors with xargs: %s; best -P %d: ratio %.2fx (goal <= 1.15x) [load %s]\n", cores, win, floors, bestN, win / best, load
}'

# 3. The card.
source_clip "$work/short.mxf" 320x180 1 4M
for f in card card-first card-floor; do : >"$work/$f"; done
for ((r = 1; r <= rounds; ++r)); do
    line=$(window "$work/short.mxf" "$cardCount" 0 card)
    field "$line" seconds >>"$work/card"
    field "$line" first_render_s >>"$work/card-first"
    floor "$bestN" >>"$work/card-floor"
done
card=$(median <"$work/card"); first=$(median <"$work/card-first"); cardFloor=$(median <"$work/card-floor")
awk -v n="$cardCount" -v r="$rounds" -v win="$card" -v first="$first" -v base="$cardFloor" -v bestN="$bestN" -v load="$(load)" 'BEGIN {
    printf "a card of %d clips (1 s, 320x180) there when watching starts, medians of %d: first render %.2f s, card done %.1f s; the vectors with xargs -P %d %.1f s: ratio %.2fx [load %s]\n", n, r, first, win, bestN, base, win / base, load
}'
