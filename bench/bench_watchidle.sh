#!/usr/bin/env bash
# What watching an idle tree costs: reelwright-watch watching a tree of 100,000
# files in 1,000 folders ("Include subfolders" on; 100 empty files in each:
# sound, sidecar, picture and MP4 files, no clip), the CPU seconds it takes a
# minute of watching (its own and its children's, from /proc), against a shell
# running `find <tree> -type f` once a second over the same time. Rounds
# alternate (ABAB), medians. Goal: at most 1.2x find. Printed with the load
# average.
#   bench/bench_watchidle.sh <build folder> [folders] [seconds a round] [rounds]
set -euo pipefail
build=${1:-build}
folders=${2:-1000}
seconds=${3:-20}
rounds=${4:-3}
service="$build/src/app/reelwright-watch"
[ -x "$service" ] || { echo "build reelwright-watch first: cmake --build $build --target reelwright-watch" >&2; exit 1; }

work=$(mktemp -d)
cleanup() {
    [ -n "${pid:-}" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share" \
    XDG_CACHE_HOME="$work/home/.cache" XDG_RUNTIME_DIR="$work/run"
unset QT_QPA_PLATFORM DISPLAY WAYLAND_DISPLAY
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" "$work/out" && chmod 700 "$XDG_RUNTIME_DIR"

tree="$work/tree"
for ((i = 0; i < folders; i++)); do
    dir=$(printf '%s/card%02d/folder%04d' "$tree" $((i / 100)) "$i")
    mkdir -p "$dir"
    (cd "$dir" && touch a{00..24}.wav b{00..24}.xml c{00..24}.jpg d{00..24}.mp4)
done
files=$(find "$tree" -type f | wc -l)

tick=$(getconf CLK_TCK)
# cpu <pid>: its CPU and its waited-for children's, in clock ticks.
cpu() { awk '{ print $14 + $15 + $16 + $17 }' "/proc/$1/stat"; }
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# measure: the CPU seconds a minute of the process $pid over $seconds, after
# a warm-up of 3 s (the first look lists everything once); then ends it.
measure() {
    sleep 3
    local before after
    before=$(cpu "$pid")
    sleep "$seconds"
    after=$(cpu "$pid")
    kill "$pid"
    wait "$pid" 2>/dev/null || true
    pid=
    awk -v a="$before" -v b="$after" -v t="$tick" -v s="$seconds" 'BEGIN { printf "%.3f\n", (b - a) / t * 60 / s }'
}

: >"$work/watch"; : >"$work/find"
for ((r = 1; r <= rounds; ++r)); do
    "$service" --watch "$tree" --output "$work/out" --subfolders --preset "H264 Mp4, Ultrafast" \
        >"$work/events" 2>"$work/errors" &
    pid=$!
    measure >>"$work/watch"
    bash -c 'while :; do find "$1" -type f >/dev/null; sleep 1; done' find-loop "$tree" &
    pid=$!
    measure >>"$work/find"
done
watch=$(median <"$work/watch"); find=$(median <"$work/find")
awk -v files="$files" -v folders="$folders" -v r="$rounds" -v s="$seconds" -v w="$watch" -v f="$find" \
    -v load="$(cut -d' ' -f1 /proc/loadavg)" 'BEGIN {
    printf "watching an idle tree of %d files in %d folders, medians of %d rounds of %d s: %.2f s of CPU a minute; find once a second %.2f s: ratio %.2fx (goal <= 1.2x) [load %s]\n", files, folders, r, s, w, f, w / f, load
}'
