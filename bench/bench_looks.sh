#!/usr/bin/env bash
# What a look costs: CPU (user + system) per frame of FFmpeg rendering a clip
# through a 65-point cube in the chain the product writes for a graded output
# (the clip's matrix to 16-bit RGB, lut3d tetrahedral, back to YUV), against
# the same render without the look, pinned to the same CPUs. Both sides are
# bare FFmpeg runs decoding the same ProRes 422 HQ 10-bit source to a null
# output in yuv422p10le, so only the look differs.
#   1. 1080p at its own size        (goal: <= +30 CPU-ms a frame)
#   2. UHD at its own size
#   3. UHD to an HD proxy: scaled, then the look (goal: <= +5); and, for
#      comparison, the look first ("lutAt": "source") then scaled
# Rounds alternate without and with the look (ABAB); figures are medians.
#   bench/bench_looks.sh [build folder (unused: FFmpeg alone)] [rounds] [frames] [CPU list]
set -euo pipefail
rounds=${2:-3}
frames=${3:-48}
cpus=${4:-0,1}
ffmpeg=$(command -v ffmpeg)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A cube of 65 points with a gentle curve (its content doesn't change its cost).
python3 - "$work/look.cube" <<'EOF'
import sys
n = 65
with open(sys.argv[1], "w") as f:
    f.write("LUT_3D_SIZE %d\n" % n)
    for b in range(n):
        for g in range(n):
            for r in range(n):
                f.write("%.6f %.6f %.6f\n" % ((r / (n - 1)) ** 0.9, (g / (n - 1)) ** 0.9, (b / (n - 1)) ** 0.9))
EOF

make_source() { # size file
    "$ffmpeg" -hide_banner -nostdin -v error -f lavfi -i "testsrc2=size=$1:rate=25" -frames:v "$frames" \
        -vf "format=gbrp,scale=out_color_matrix=bt709:out_range=tv,format=yuv422p10le" \
        -c:v prores_ks -profile:v 3 -colorspace bt709 -color_primaries bt709 -color_trc bt709 -y "$2"
}
make_source 1920x1080 "$work/hd.mov"
make_source 3840x2160 "$work/uhd.mov"

look="scale=in_color_matrix=bt709:in_range=tv,format=gbrp16le,lut3d=file=$work/look.cube:interp=tetrahedral,scale=out_color_matrix=bt709:out_range=tv"

# CPU seconds (user + system) of one render: source, filter graph.
cpu_of() {
    local out
    out=$(taskset -c "$cpus" "$ffmpeg" -hide_banner -nostdin -benchmark -i "$1" -vf "$2" \
        -pix_fmt yuv422p10le -f null - 2>&1 | grep -o 'utime=[0-9.]*s stime=[0-9.]*s' | tail -1)
    awk -v s="$out" 'BEGIN { split(s, p, /[= s]+/); print p[2] + p[4] }'
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# name source plain-graph graded-graph
measure() {
    local name=$1 source=$2 plain=$3 graded=$4 a=() b=()
    for _ in $(seq "$rounds"); do
        a+=("$(cpu_of "$source" "$plain")")
        b+=("$(cpu_of "$source" "$graded")")
    done
    local ma mb
    ma=$(printf '%s\n' "${a[@]}" | median)
    mb=$(printf '%s\n' "${b[@]}" | median)
    awk -v n="$name" -v a="$ma" -v b="$mb" -v f="$frames" 'BEGIN {
        printf "%-34s no look %7.1f CPU-ms/frame   look %7.1f   +%6.1f ms   x%.2f\n",
            n, a * 1000 / f, b * 1000 / f, (b - a) * 1000 / f, b / a }'
}

echo "CPUs $cpus, $frames frames, $rounds rounds (ABAB, medians)"
measure "1080p" "$work/hd.mov" "null" "$look"
measure "UHD" "$work/uhd.mov" "null" "$look"
measure "UHD to HD, scale then look" "$work/uhd.mov" "scale=1920:1080" "scale=1920:1080,$look"
measure "UHD to HD, look then scale" "$work/uhd.mov" "scale=1920:1080" "$look,scale=1920:1080"
