#!/usr/bin/env bash
# The watch tick on a tree of 100,000 files in 1,000 folders (10 folders of 100
# each; 100 empty files in each: one clip per 100 folders, the rest sound,
# sidecar, picture and MP4 files), "Include subfolders" on, the output folder
# one of the tree's folders. Measured in the real main window on the offscreen
# platform: the time of one look at the folders (run directly, and as the
# window's ticks run it) against `find <tree> -type f` listing the same tree;
# how many ticks it takes to notice a clip moved into the tree; the longest
# event-loop block while watching, against the idle window.
# Goals: a tick at most 1.5x find, a new clip noticed within two ticks, no block
# over 100 ms.
#   bench/bench_watchtick.sh <build folder> [folders] [watch seconds]
set -euo pipefail
build=${1:-build}
folders=${2:-1000}
watchSeconds=${3:-20}
program="$build/bench/bench_watchtick"
[ -x "$program" ] || { echo "build bench_watchtick first: cmake --build $build --target bench_watchtick" >&2; exit 1; }
ffprobe=$(command -v ffprobe)
ffmpeg=$(command -v ffmpeg)
repeats=5

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$work/run"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"

now_ns() { date +%s%N; }

# The tree: folder i holds 100 empty files; every 100th holds one clip among them.
tree="$work/tree"
start=$(now_ns)
for ((i = 0; i < folders; i++)); do
    dir=$(printf '%s/card%02d/folder%04d' "$tree" $((i / 100)) "$i")
    mkdir -p "$dir"
    (cd "$dir" && touch a{00..24}.wav b{00..24}.xml c{00..24}.jpg d{00..24}.mp4)
    if ((i % 100 == 0)); then mv "$dir/a00.wav" "$dir/Clip$i.mxf"; fi
done
files=$(find "$tree" -type f | wc -l)
echo "tree of $files files in $folders folders made in $(( ($(now_ns) - start) / 1000000 )) ms"
output=$(printf '%s/card%02d/folder%04d' "$tree" $(((folders / 2) / 100)) $((folders / 2)))

# The clip moved in while watching: past the load threshold (35 MiB).
"$ffmpeg" -hide_banner -nostdin -loglevel error -y -f lavfi -i testsrc2=size=1920x1080:rate=25:duration=2 \
    -f lavfi -i sine=frequency=440:sample_rate=48000:duration=2 -map 0:v -map 1:a \
    -c:v dnxhd -b:v 185M -pix_fmt yuv422p -c:a pcm_s24le -timecode 10:00:00:00 -f mxf "$work/NewClip.mxf"
dropped=$(printf '%s/card%02d/folder%04d/NewClip.mxf' "$tree" $(((folders - 1) / 100)) $((folders - 1)))

# find's listing, warm like the ticks that follow.
find "$tree" -type f >/dev/null
findMs=()
for ((r = 0; r < repeats; r++)); do
    start=$(now_ns)
    find "$tree" -type f >/dev/null
    findMs+=($(( ($(now_ns) - start) / 1000 )))
done
findMedian=$(printf '%s\n' "${findMs[@]}" | sort -n | sed -n "$((repeats / 2 + 1))p")
findMin=$(printf '%s\n' "${findMs[@]}" | sort -n | head -1)

"$program" "$tree" "$output" "$work/NewClip.mxf" "$dropped" "$ffmpeg" "$ffprobe" "$repeats" "$watchSeconds" \
    >"$work/window.out" 2>"$work/window.err" || { tail -5 "$work/window.out" "$work/window.err"; exit 1; }
line() { grep "^$1 " "$work/window.out"; }
field() { echo "$1" | sed -n "s/.* $2 \([^ ]*\).*/\1/p"; }
scan=$(line scan); tick=$(line tick); idle=$(line "phase idle"); watching=$(line "phase watching"); noticed=$(line noticed)
awk -v files="$files" -v find_med="$findMedian" -v find_min="$findMin" \
    -v scan_med="$(field "$scan" median_ms)" -v scan_min="$(field "$scan" min_ms)" \
    -v tick_med="$(field "$tick" median_ms)" -v tick_max="$(field "$tick" max_ms)" -v ticks_timed="$(field "$tick" count)" \
    -v ticks="$(field "$watching" ticks)" -v watch_s="$(field "$watching" seconds)" \
    -v idle="$(field "$idle" block_ms)" -v win="$(field "$watching" block_ms)" -v win_cpu="$(field "$watching" block_cpu_ms)" \
    -v noticed_ticks="$(field "$noticed" ticks)" -v noticed_s="$(field "$noticed" seconds)" \
    -v clips="$(sed -n 's/^clips_in_tree //p' "$work/window.out")" 'BEGIN {
    find_med /= 1000; find_min /= 1000
    printf "tree: %d files, %d clips; find -type f: median %.1f ms (min %.1f)\n", files, clips, find_med, find_min
    printf "one look (scanWatchFolders): median %.1f ms (min %.1f); ratio to find %.2fx (goal <= 1.5x)\n", scan_med, scan_min, scan_med / find_med
    printf "window ticks, tick to result on the GUI thread: median %.1f ms, longest %.1f ms (%d of %d ticks timed in %.0f s); ratio to find %.2fx (goal <= 1.5x)\n", tick_med, tick_max, ticks_timed, ticks, watch_s, tick_med / find_med
    printf "new clip noticed on tick %d after the drop (goal <= 2), %.2f s after it\n", noticed_ticks, noticed_s
    printf "longest event-loop block: window idle %.1f ms, watching %.1f ms (%.1f ms of it on the GUI thread\x27s CPU); goal < 100 ms\n", idle, win, win_cpu
}'
