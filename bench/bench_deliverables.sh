#!/usr/bin/env bash
# Several deliverables of a clip rendered by one FFmpeg that reads the clip
# once, against each deliverable rendered by an FFmpeg of its own (what running
# the product once per deliverable does), all FFmpeg runs pinned to the same
# CPUs (2 by default, as on the machines the product is sized for). Both sides
# are bare FFmpeg runs of the product's own vectors (bench_deliverables writes
# them), started and measured by the same runner; nothing of the product runs
# while they are timed.
#
# 1. Bytes read from the source, 1 to 4 deliverables (ProRes Proxy MOV, H.264
#    MP4 with burn-in, DNxHD 36 MXF, H.264 MP4 at 720p), against the separate
#    runs: from the finished file (/proc/PID/io: rchar, and read_bytes with the
#    file's pages dropped from the cache before each run) and through a pipe
#    (the bytes fed, and what FFmpeg read of them). Goal: <= 1.05x the size.
# 2. The first three, a UHD source scaled to HD (the scale shared): CPU (user
#    + system) of one read against the three runs (goal <= 0.6x), wall time on
#    the CPUs (goal <= 0.9x), peak RSS of each. Two sources: MPEG-2 4:2:2, the
#    worst case (its decode is cheap, so sharing it saves least), and H.264
#    4:2:2 10-bit intra as UHD cameras record it.
# 3. The same three from an HD MPEG-2 source at its own size: how many decodes
#    one read saves, (three runs - one read) / one decode alone (goal >= 1.5),
#    with the CPU and wall ratios.
# 4. The single output: the vector the product builds without a set against
#    the one a set of one deliverable equal to it builds (byte-identical), and
#    the product's time per clip, the engine and its FFmpeg and FFprobe on the
#    CPUs, watching a few finished HD clips without a set and with that set
#    (goal: unchanged, about 1.00x), the vectors it ran compared too.
# Rounds alternate one read, separate runs (and the decode alone), ABAB;
# figures are medians over the rounds. The load average is printed at the
# start and before each part: other work on the machine moves the figures.
#   bench/bench_deliverables.sh <build folder> [rounds] [clip seconds] [CPU list] [product clips]
set -euo pipefail
build=${1:-build}
rounds=${2:-3}
seconds=${3:-4}
cpus=${4:-0,1}
productClips=${5:-4}
helper="$build/bench/bench_deliverables"
font="$build/src/app/resources/courbd.ttf"
[ -x "$helper" ] || { echo "build bench_deliverables first: cmake --build $build --target bench_deliverables" >&2; exit 1; }
[ -f "$font" ] || { echo "build the resources first: cmake --build $build --target reelwright_resources" >&2; exit 1; }
ffmpeg=$(command -v ffmpeg)
ffprobe=$(command -v ffprobe)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# source <file> <size> <video encoder arguments...>: two mono PCM tracks.
source_clip() {
    local file=$1 size=$2
    shift 2
    "$ffmpeg" -hide_banner -nostdin -loglevel error -y \
        -f lavfi -i "testsrc2=size=$size:rate=25:duration=$seconds" \
        -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=$seconds" \
        -f lavfi -i "sine=frequency=550:sample_rate=48000:duration=$seconds" \
        -map 0:v -map 1:a -map 2:a "$@" -c:a pcm_s24le -timecode 10:00:00:00 -f mxf "$file"
}
mpeg2() { echo -c:v mpeg2video -pix_fmt yuv422p -b:v "$1" -maxrate "$1" -bufsize 40M; }
# shellcheck disable=SC2046
source_clip "$work/hd.mxf" 1920x1080 $(mpeg2 100M)
# shellcheck disable=SC2046
source_clip "$work/uhd.mxf" 3840x2160 $(mpeg2 150M)
source_clip "$work/uhd-intra.mxf" 3840x2160 -c:v libx264 -pix_fmt yuv422p10le -preset veryfast -g 1 -b:v 240M \
    -maxrate 240M -bufsize 20M
sync # written pages can't be dropped from the cache
"$helper" vectors "$ffprobe" "$work/hd.mxf" "$work/hd" "$font" source
"$helper" vectors "$ffprobe" "$work/uhd.mxf" "$work/uhd" "$font" 1920x1080
"$helper" vectors "$ffprobe" "$work/uhd-intra.mxf" "$work/uhd-intra" "$font" 1920x1080
printf '%s\0' -threads 0 -i "$work/hd.mxf" -map 0:v:0 -f null - >"$work/hd/decode"

# run <vector file> [<file to feed>]: "wall cpu rss_kb rchar read_bytes fed exit"
run() {
    local line
    line=$(taskset -c "$cpus" "$helper" run "$ffmpeg" "$@")
    [ "$(echo "$line" | awk '{print $7}')" = 0 ] || { echo "FFmpeg failed on $1: $line" >&2; exit 1; }
    echo "$line"
}
uncached() { dd if="$1" iflag=nocache count=0 status=none 2>/dev/null || true; }
size_of() { stat -c %s "$1"; }
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
field() { echo "$1" | awk -v n="$2" '{print $n}'; }

load() { echo "load average $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) CPUs"; }
echo "bench_deliverables: FFmpeg on CPUs $cpus, $rounds rounds, sources of $seconds s; $(load)"

# 1. Bytes read.
size=$(size_of "$work/hd.mxf")
# What FFmpeg reads before any clip (its libraries' headers), from a run that reads none.
printf '%s\0' -version >"$work/version"
start=$(run "$work/version" | awk '{print $4}')
for n in 1 2 3 4; do
    uncached "$work/hd.mxf"
    one=$(run "$work/hd/together_${n}_path")
    piped=$(run "$work/hd/together_${n}_pipe" "$work/hd.mxf")
    separate_rchar=0 separate_read=0
    for k in $(seq 0 $((n - 1))); do
        uncached "$work/hd.mxf"
        alone=$(run "$work/hd/alone_${k}_path")
        separate_rchar=$((separate_rchar + $(field "$alone" 4)))
        separate_read=$((separate_read + $(field "$alone" 5)))
    done
    awk -v n="$n" -v size="$size" -v start="$start" -v rchar="$(field "$one" 4)" -v read="$(field "$one" 5)" \
        -v fed="$(field "$piped" 6)" -v prchar="$(field "$piped" 4)" -v srchar="$separate_rchar" \
        -v sread="$separate_read" 'BEGIN {
        printf "bytes read, %d deliverable%s of a %.1f MB source: from the file %.3fx (read_bytes %.3fx; rchar %.3fx, of which FFmpeg\x27s own start %.3fx), %d separate run%s %.3fx (read_bytes %.3fx); through the pipe fed %.3fx, FFmpeg read %.3fx (goal <= 1.05x)\n",
            n, (n > 1 ? "s" : ""), size / 1e6, (rchar - start) / size, read / size, rchar / size, start / size,
            n, (n > 1 ? "s" : ""), (srchar - n * start) / size, sread / size, fed / size, (prchar - start) / size
    }'
done

# 2 and 3: three deliverables, one read against three runs.
three() {
    local name=$1 dir=$2 decode=${3:-} r k line
    local one_cpu=() one_wall=() one_rss=() sep_cpu=() sep_wall=() sep_rss=() dec_cpu=()
    for r in $(seq 1 "$rounds"); do
        # ABAB: the order within a round alternates too.
        local order="one separate"
        ((r % 2 == 0)) && order="separate one"
        for side in $order; do
            if [ "$side" = one ]; then
                line=$(run "$dir/together_3_path")
                one_wall+=("$(field "$line" 1)") one_cpu+=("$(field "$line" 2)") one_rss+=("$(field "$line" 3)")
            else
                local cpu=0 wall=0 rss=0
                for k in 0 1 2; do
                    line=$(run "$dir/alone_${k}_path")
                    wall=$(awk -v a="$wall" -v b="$(field "$line" 1)" 'BEGIN { print a + b }')
                    cpu=$(awk -v a="$cpu" -v b="$(field "$line" 2)" 'BEGIN { print a + b }')
                    rss=$(awk -v a="$rss" -v b="$(field "$line" 3)" 'BEGIN { print (b > a) ? b : a }')
                done
                sep_wall+=("$wall") sep_cpu+=("$cpu") sep_rss+=("$rss")
            fi
        done
        if [ -n "$decode" ]; then
            line=$(run "$decode")
            dec_cpu+=("$(field "$line" 2)")
        fi
    done
    local oc ow orss sc sw srss dc
    oc=$(printf '%s\n' "${one_cpu[@]}" | median) ow=$(printf '%s\n' "${one_wall[@]}" | median)
    orss=$(printf '%s\n' "${one_rss[@]}" | median)
    sc=$(printf '%s\n' "${sep_cpu[@]}" | median) sw=$(printf '%s\n' "${sep_wall[@]}" | median)
    srss=$(printf '%s\n' "${sep_rss[@]}" | median)
    dc=0
    [ -n "$decode" ] && dc=$(printf '%s\n' "${dec_cpu[@]}" | median)
    awk -v name="$name" -v oc="$oc" -v ow="$ow" -v orss="$orss" -v sc="$sc" -v sw="$sw" -v srss="$srss" \
        -v dc="$dc" -v cpus="$cpus" 'BEGIN {
        printf "%s, three deliverables: CPU one read %.2f s, three runs %.2f s: %.2fx (goal <= 0.6x for UHD to HD); wall on CPUs %s %.2f s against %.2f s: %.2fx (goal <= 0.9x); peak RSS one read %.0f MB, the largest of the three runs %.0f MB\n",
            name, oc, sc, oc / sc, cpus, ow, sw, ow / sw, orss / 1024, srss / 1024
        if (dc > 0)
            printf "%s, three deliverables: one decode alone %.2f s CPU; one read saves %.2f decodes (goal >= 1.5)\n", name, dc, (sc - oc) / dc
    }'
}
echo "three deliverables: $(load)"
three "UHD MPEG-2 source scaled to HD" "$work/uhd"
three "UHD H.264 4:2:2 10-bit intra source scaled to HD" "$work/uhd-intra"
three "HD source" "$work/hd" "$work/hd/decode"

# 4. The single output.
echo "single output: $(load)"
same=no
cmp -s "$work/hd/single_path" "$work/hd/set1_path" && same=yes
echo "single output: the vector without a set and with a set of one deliverable equal to it byte-identical: $same"
mkdir -p "$work/clips" "$work/home"
for i in $(seq 1 "$productClips"); do cp "$work/hd.mxf" "$work/clips/C$(printf %04d "$i").mxf"; done
printf '%s\n' '{"deliverables": [{"id": "single", "preset": "H264 Mp4, Ultrafast"}]}' >"$work/set1.json"
# product <none | set file> <trace file>: "clips wall_s cpu_s"
product() {
    HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share" \
        taskset -c "$cpus" "$helper" product "$ffmpeg" "$ffprobe" "$work/clips" "$work/product" "$font" "$1" 2>"$2" \
        || { echo "the product failed ($1): $(tail -3 "$2")" >&2; exit 1; }
}
# The vectors the product ran, its temporaries' owner and number left out.
vectors_of() { grep -- '^-threads' "$1" | sed -E 's/rendering-[0-9a-f]+-[0-9]+-[0-9]+/rendering-N/g' | sort; }
none_wall=() none_cpu=() set_wall=() set_cpu=()
for r in $(seq 1 "$rounds"); do
    order="none set"
    ((r % 2 == 0)) && order="set none"
    for side in $order; do
        if [ "$side" = none ]; then
            line=$(product none "$work/trace_none")
            none_wall+=("$(field "$line" 2)") none_cpu+=("$(field "$line" 3)")
        else
            line=$(product "$work/set1.json" "$work/trace_set")
            set_wall+=("$(field "$line" 2)") set_cpu+=("$(field "$line" 3)")
        fi
    done
done
ran=no
[ -n "$(vectors_of "$work/trace_none")" ] && [ "$(vectors_of "$work/trace_none")" = "$(vectors_of "$work/trace_set")" ] && ran=yes
nw=$(printf '%s\n' "${none_wall[@]}" | median) nc=$(printf '%s\n' "${none_cpu[@]}" | median)
sw=$(printf '%s\n' "${set_wall[@]}" | median) sc=$(printf '%s\n' "${set_cpu[@]}" | median)
awk -v n="$productClips" -v s="$seconds" -v nw="$nw" -v nc="$nc" -v sw="$sw" -v sc="$sc" -v ran="$ran" -v cpus="$cpus" 'BEGIN {
    printf "single output, %d HD clips of %d s through the product on CPUs %s: a clip %.2f s without a set, %.2f s with a set of one: %.2fx (goal: unchanged, about 1.00x); CPU a clip %.2f s against %.2f s: %.2fx; the same FFmpeg vectors run: %s\n",
        n, s, cpus, nw / n, sw / n, sw / nw, nc / n, sc / n, sc / nc, ran
}'
echo "end: $(load)"
