#!/usr/bin/env bash
# Finished clips dropped into the watch folder at once, rendered one after
# another by the real main window (offscreen, its own timers: a tick a second,
# 800 ms before a render starts): the wall time from the drop until every clip
# is "done" (output checked and named), against the same FFmpeg vectors run back
# to back by hand in the same run. Checked: the window ran exactly those vectors
# (its diagnostic lines). Printed: the overhead per clip, which the timers alone
# put at about 2.8 s (a tick to load the clip, a tick to schedule it, 800 ms to
# start), and the overall ratio.
# Two rounds: short clips (1 s, 320x180, a render well under a second), where
# the overhead is nearly all there is; and long clips (1080p MPEG-2 of the given
# length, 70 s by default: a render of about 20 s on 2 cores), where one render
# takes many seconds. Also printed: the window's time a clip from its own clock
# (FFmpeg, output check, timers), since other work on the machine can make the
# renders by hand slower or faster than the window's.
# Goals: overhead per clip at most 2.8 s + 0.5 s; at most 1.1x overall for clips
# whose render takes 20 s or more.
#   bench/bench_watchrender.sh <build folder> [short clips] [long clips] [long clip seconds]
set -euo pipefail
build=${1:-build}
shortCount=${2:-20}
longCount=${3:-20}
longSeconds=${4:-70}
program="$build/bench/bench_watchrender"
[ -x "$program" ] || { echo "build bench_watchrender first: cmake --build $build --target bench_watchrender" >&2; exit 1; }
ffprobe=$(command -v ffprobe)
ffmpeg=$(command -v ffmpeg)
preset="H264 Mp4, Ultrafast"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$work/run"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"

# round <name> <count> <size> <seconds> <video bitrate>
round() {
    local name=$1 count=$2 size=$3 seconds=$4 bitrate=$5 dir="$work/$1" i
    mkdir -p "$dir/clips" "$dir/watch" "$dir/out" "$dir/baseline"
    "$ffmpeg" -hide_banner -nostdin -loglevel error -y \
        -f lavfi -i "testsrc2=size=$size:rate=25:duration=$seconds" \
        -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=$seconds" \
        -f lavfi -i "sine=frequency=550:sample_rate=48000:duration=$seconds" \
        -map 0:v -map 1:a -map 2:a -c:v mpeg2video -pix_fmt yuv422p -b:v "$bitrate" -c:a pcm_s24le \
        -timecode 10:00:00:00 -f mxf "$dir/source.mxf"
    for i in $(seq -w 1 "$count"); do ln "$dir/source.mxf" "$dir/clips/Clip$i.mxf"; done
    "$program" "$dir/clips" "$dir/watch" "$dir/out" "$dir/baseline" "$ffmpeg" "$ffprobe" "$preset" 7200 \
        >"$dir/window.out" 2>"$dir/window.err" || { grep -v '^displayClips$' "$dir/window.out" | tail -25; tail -5 "$dir/window.err"; exit 1; }
    # Every vector the window was to run is one of its diagnostic lines.
    local missing=0 vector
    while IFS= read -r vector; do
        grep -Fxq -- "$vector" "$dir/window.out" || missing=$((missing + 1))
    done < <(sed -n 's/^vector //p' "$dir/window.out")
    local inputs
    inputs=$(sed -n 's/^clip .* input \([^ ]*\).*/\1/p' "$dir/window.out" | sort | uniq -c | awk '{printf "%s%d %s", (NR > 1 ? ", " : ""), $1, $2}')
    local window baseline
    window=$(grep '^window ' "$dir/window.out"); baseline=$(grep '^baseline ' "$dir/window.out")
    field() { echo "$1" | sed -n "s/.* $2 \([^ ]*\).*/\1/p"; }
    awk -v name="$name" -v n="$(field "$window" clips)" -v win="$(field "$window" seconds)" \
        -v base="$(field "$baseline" seconds)" -v longest="$(field "$baseline" longest_render_s)" \
        -v missing="$missing" -v inputs="$inputs" -v seconds="$seconds" -v size="$size" 'BEGIN {
        printf "%s clips (%d of %s s at %s): window %.1f s from the drop to every clip done; the same vectors by hand %.1f s (one render %.1f s on average, the longest %.1f s)\n", name, n, seconds, size, win, base, base / n, longest
        printf "%s clips: overhead per clip %.2f s (goal <= 2.8 + 0.5 = 3.3 s); ratio %.2fx (goal <= 1.1x where a render takes >= 20 s); inputs: %s; vectors not among the window\x27s diagnostic lines: %d\n", name, (win - base) / n, win / base, inputs, missing
    }'
    # Where the window's time went, from its own clock (so the machine's load
    # during the baseline doesn't enter): FFmpeg running, the output check, and
    # the rest (the timers: loading every clip, a tick and 800 ms before each render).
    sed -n 's/^clip .* render_start_s \([^ ]*\) check_start_s \([^ ]*\) done_s \([^ ]*\).*/\1 \2 \3/p' "$dir/window.out" \
        | sort -n | awk -v name="$name" -v win="$(field "$window" seconds)" -v base="$(field "$baseline" seconds)" '
        { start[NR] = $1; check[NR] = $2; done[NR] = $3 }
        END {
            for (i = 1; i <= NR; ++i) { ffmpeg += check[i] - start[i]; checking += done[i] - check[i] }
            for (i = 2; i <= NR; ++i) gap += start[i] - done[i - 1]
            printf "%s clips, the window\x27s time a clip: FFmpeg %.2f s (by hand %.2f s), output check %.2f s, timers and the rest %.2f s (first render %.2f s after the drop, %.2f s from one clip done to the next render); with FFmpeg as fast as by hand: overhead %.2f s a clip, ratio %.2fx\n", name, ffmpeg / NR, base / NR, checking / NR, (win - ffmpeg - checking) / NR, start[1], (NR > 1 ? gap / (NR - 1) : 0), (win - ffmpeg) / NR, (win - ffmpeg + base) / base
        }'
}

round short "$shortCount" 320x180 1 4M
if ((longCount > 0)); then round long "$longCount" 1920x1080 "$longSeconds" 20M; fi
