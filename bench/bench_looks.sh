#!/usr/bin/env bash
# What a look costs: CPU (user + system) per frame of FFmpeg running the
# product's own argument vector for a review output graded through its baked
# 65-point cube (bench_looks writes them: the clip's matrix to 16-bit RGB,
# lut3d tetrahedral, back to YUV), against the product's vector for the same
# output without a look, pinned to the same CPUs. Both decode the same ProRes
# 422 HQ 10-bit source and hand yuv422p10le frames to a null muxer (no
# encoder), so only the look differs.
#   1. 1080p at its own size        (goal: <= +30 CPU-ms a frame)
#   2. UHD at its own size
#   3. UHD to an HD proxy: scaled by the look's first conversion (goal: <= +5);
#      and, for comparison, the look first ("lutAt": "source") then scaled
# Rounds alternate without and with the look (ABAB); figures are medians.
#   bench/bench_looks.sh <build folder> [rounds] [frames] [CPU list]
set -euo pipefail
build=${1:?build folder}
rounds=${2:-5}
frames=${3:-48}
cpus=${4:-0,1}
ffmpeg=$(command -v ffmpeg)
ffprobe=$(command -v ffprobe)
vectors="$build/bench/bench_looks"
runner="$build/bench/bench_deliverables"
for helper in "$vectors" "$runner"; do
    [ -x "$helper" ] || { echo "build it first: cmake --build $build --target bench_looks bench_deliverables" >&2; exit 1; }
done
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

# name source scale: the vectors of that case in $work/name/.
write_vectors() {
    mkdir -p "$work/$1"
    "$vectors" vectors "$ffprobe" "$2" "$work/look.cube" "$work/$1" "$3"
}
write_vectors hd "$work/hd.mov" source
write_vectors uhd "$work/uhd.mov" source
write_vectors proxy "$work/uhd.mov" 1920x1080

# CPU seconds (user + system) of one run of a vector file.
cpu_of() {
    local line
    line=$(taskset -c "$cpus" "$runner" run "$ffmpeg" "$1")
    [ "$(awk '{ print $7 }' <<<"$line")" = 0 ] || { echo "FFmpeg failed on $1" >&2; exit 1; }
    awk '{ print $2 }' <<<"$line"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# name plain-vector graded-vector
measure() {
    local name=$1 plain=$2 graded=$3 a=() b=()
    for _ in $(seq "$rounds"); do
        a+=("$(cpu_of "$plain")")
        b+=("$(cpu_of "$graded")")
    done
    local ma mb
    ma=$(printf '%s\n' "${a[@]}" | median)
    mb=$(printf '%s\n' "${b[@]}" | median)
    awk -v n="$name" -v a="$ma" -v b="$mb" -v f="$frames" 'BEGIN {
        printf "%-34s no look %7.1f CPU-ms/frame   look %7.1f   %+7.1f ms   x%.2f\n",
            n, a * 1000 / f, b * 1000 / f, (b - a) * 1000 / f, b / a }'
}

echo "bench_looks: CPUs $cpus, $frames frames, $rounds rounds (ABAB, medians); load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo "graded vector, UHD to HD: $(tr '\0' ' ' <"$work/proxy/graded" | grep -o '\-filter_complex [^ ]*')"
measure "1080p" "$work/hd/plain" "$work/hd/graded"
measure "UHD" "$work/uhd/plain" "$work/uhd/graded"
measure "UHD to HD, scale then look" "$work/proxy/plain" "$work/proxy/graded"
measure "UHD to HD, look then scale" "$work/proxy/plain" "$work/proxy/source"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
