#!/usr/bin/env bash
# A 1080p DNxHD MXF (about 23 MB a second of footage) copied into the watch
# folder at a steady rate while the real main window watches (offscreen, its
# own timers and load threshold): the time from the copy's last byte until the
# clip is "done" (output checked and named), against FFmpeg's own time to render
# the finished file with the vector the window builds for it, in the same run.
# Then the same clip copied in with a pause halfway: rendered once, every frame
# in the output.
# Goals: last byte to done at most FFmpeg's time + 3 s; the paused copy done
# after one render, its output with as many frames as the source.
#   bench/bench_watchcopy.sh <build folder> [clip seconds] [MB/s] [pause seconds] [preset]
set -euo pipefail
build=${1:-build}
seconds=${2:-8}
rate=${3:-20}
pause=${4:-15}
preset=${5:-Prores Proxy}
program="$build/bench/bench_watchcopy"
[ -x "$program" ] || { echo "build bench_watchcopy first: cmake --build $build --target bench_watchcopy" >&2; exit 1; }
ffprobe=$(command -v ffprobe)
ffmpeg=$(command -v ffmpeg)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$work/run"
mkdir -p "$XDG_RUNTIME_DIR" "$work/watch" "$work/out" "$work/baseline" && chmod 700 "$XDG_RUNTIME_DIR"

"$ffmpeg" -hide_banner -nostdin -loglevel error -y -f lavfi -i "testsrc2=size=1920x1080:rate=25:duration=$seconds" \
    -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=$seconds" -map 0:v -map 1:a \
    -c:v dnxhd -b:v 185M -pix_fmt yuv422p -c:a pcm_s24le -timecode 10:00:00:00 -f mxf "$work/source.mxf"
bytes=$(stat -c %s "$work/source.mxf")

"$program" "$work/source.mxf" "$work/watch" "$work/out" "$work/baseline" "$ffmpeg" "$ffprobe" "$preset" "$rate" "$pause" \
    >"$work/window.out" 2>"$work/window.err" || { grep -v '^displayClips$' "$work/window.out" | tail -25; tail -5 "$work/window.err"; exit 1; }
field() { echo "$1" | sed -n "s/.* $2 \([^ ]*\).*/\1/p"; }
steady=$(grep '^copy steady ' "$work/window.out"); paused=$(grep '^copy paused ' "$work/window.out")
baseline=$(grep '^baseline ' "$work/window.out")
awk -v mb="$bytes" -v rate="$rate" -v seconds="$seconds" -v preset="$preset" -v pause="$pause" \
    -v base="$(field "$baseline" seconds)" -v base_frames="$(field "$baseline" output_frames)" \
    -v s_after="$(field "$steady" after_last_byte_s)" -v s_renders="$(field "$steady" renders)" -v s_inputs="$(field "$steady" inputs)" \
    -v s_src="$(field "$steady" source_frames)" -v s_out="$(field "$steady" output_frames)" -v s_status="$(field "$steady" status)" \
    -v p_after="$(field "$paused" after_last_byte_s)" -v p_renders="$(field "$paused" renders)" -v p_inputs="$(field "$paused" inputs)" \
    -v p_src="$(field "$paused" source_frames)" -v p_out="$(field "$paused" output_frames)" -v p_status="$(field "$paused" status)" 'BEGIN {
    printf "clip: %.0f MB (%s s of 1080p25 DNxHD) copied in at %s MB/s, rendered to %s\n", mb / 1e6, seconds, rate, preset
    printf "steady copy: %s, last byte to done %.2f s; FFmpeg alone on the finished file %.2f s; difference %+.2f s (goal <= +3 s); renders %d (%s); frames source %d output %d (FFmpeg alone %d)\n", s_status, s_after, base, s_after - base, s_renders, s_inputs, s_src, s_out, base_frames
    printf "copy pausing %s s halfway: %s, last byte to done %.2f s; renders %d (%s) (goal 1); frames source %d output %d (goal equal)\n", pause, p_status, p_after, p_renders, p_inputs, p_src, p_out
}'
