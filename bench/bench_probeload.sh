#!/usr/bin/env bash
# Loading a folder of 1,000 clips (hard links of one small MXF): time until every
# clip is probed and analysed through ProbeQueue, against the floor of running
# the same FFprobe command over the same files with `xargs -P <cores>`.
# Goal: a ratio of at most 1.25.
#   bench/bench_probeload.sh <build folder> [clips]
set -euo pipefail
build=${1:-build}
count=${2:-1000}
program="$build/bench/bench_probeload"
[ -x "$program" ] || { echo "build bench_probeload first: cmake --build $build --target bench_probeload"; exit 1; }
ffprobe=$(command -v ffprobe)
ffmpeg=$(command -v ffmpeg)
cores=$(nproc)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
source "$(dirname "$0")/clipfolder.sh"
make_clip_folder "$work" "$count"

# The floor is measured before and after the run and averaged, so a machine that
# gets busier or quieter during the run favours neither side.
floor_run() {
    local start end
    start=$(date +%s.%N)
    find "$work/clips" -name '*.mxf' -print0 |
        xargs -0 -n1 -P"$cores" "$ffprobe" -v error -print_format json -show_format -show_streams >/dev/null
    end=$(date +%s.%N)
    awk -v a="$start" -v b="$end" 'BEGIN { print b - a }'
}
before=$(floor_run)
result=$("$program" "$work/clips" "$ffprobe" "$cores")
echo "$result"
after=$(floor_run)
floor=$(awk -v a="$before" -v b="$after" 'BEGIN { print (a + b) / 2 }')
seconds=$(echo "$result" | sed -n 's/.* seconds \([0-9.]*\) .*/\1/p')
awk -v cores="$cores" -v floor="$floor" -v s="$seconds" 'BEGIN {
    printf "xargs -P%d floor: %.3f s; ProbeQueue + analysis: %.3f s; ratio %.2fx (goal <= 1.25x)\n", cores, floor, s, s / floor
}'
