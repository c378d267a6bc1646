#!/usr/bin/env bash
# What rendering on a Slurm cluster costs and gives, with reelwright-watch
# --once on a private one-node cluster (scripts/slurm-cluster.sh) started for
# the run. Rounds alternate the two sides being compared (ABAB), medians.
#
# 1. Added latency per clip: one finished clip, rendered on this computer
#    against the same clip rendered as a farm job (sbatch, the job's start, its
#    end seen by squeue and scontrol, then the same check and rename), from the
#    program's start to its exit. The difference is what the farm adds to a
#    clip's way through; Slurm's own part of it (submit to start, in whole
#    seconds as Slurm keeps them) is printed beside it.
# 2. Throughput: <clips> finished clips, on the farm with 1 job at once
#    against 2 jobs at once (each job given 1 CPU), and on this computer; clips
#    a minute. With one node of this machine's cores the jobs share the same
#    CPUs, so 2 at once gains only what one FFmpeg leaves unused; on a cluster
#    each job gets a node's CPUs of its own.
#
# Goal (the farm is for clips whose renders take minutes): the added latency a
# clip is a few seconds (the poll every 2 s plus Slurm's start), and 2 jobs at
# once render at least as many clips a minute as 1.
#   bench/bench_farm.sh <build folder> [rounds] [clips] [clip seconds]
set -euo pipefail
build=${1:-build}
rounds=${2:-3}
clips=${3:-4}
seconds=${4:-10}
here=$(cd "$(dirname "$0")/.." && pwd)
service="$build/src/app/reelwright-watch"
[ -x "$service" ] || { echo "build reelwright-watch first: cmake --build $build --target reelwright-watch" >&2; exit 1; }
for program in sbatch slurmctld slurmd munged; do
    PATH="$PATH:/usr/sbin:/sbin" command -v "$program" >/dev/null \
        || { echo "no $program: scripts/install-deps.sh installs Slurm and munge" >&2; exit 1; }
done

# A short folder: the cluster's sockets live below it.
work=$(mktemp -d /tmp/rwfarm.XXXXXX)
cluster="$work/c"
cleanup() {
    bash "$here/scripts/slurm-cluster.sh" stop "$cluster" >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT
eval "export $(bash "$here/scripts/slurm-cluster.sh" start "$cluster" | grep '^SLURM_CONF=')"
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share" \
    XDG_CACHE_HOME="$work/home/.cache" XDG_RUNTIME_DIR="$work/run"
unset QT_QPA_PLATFORM DISPLAY WAYLAND_DISPLAY
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"

# 1080p DNxHD with sound, as a camera card's clip might be.
ffmpeg -hide_banner -nostdin -loglevel error -y \
    -f lavfi -i "testsrc2=size=1920x1080:rate=25:duration=$seconds" \
    -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=$seconds" \
    -map 0:v -map 1:a -c:v dnxhd -b:v 185M -pix_fmt yuv422p -c:a pcm_s24le -timecode 10:00:00:00 \
    -f mxf "$work/source.mxf"

# run <clip count> <options…>: renders that many clips from a fresh watch and
# output folder, prints the seconds from start to exit; fails unless every clip
# is done.
run() {
    local count=$1 round="$work/round" i
    shift
    rm -rf "$round" && mkdir -p "$round/w" "$round/o"
    for i in $(seq -w 1 "$count"); do ln "$work/source.mxf" "$round/w/Clip$i.mxf"; done
    local start end
    start=$(date +%s.%N)
    "$service" --watch "$round/w" --output "$round/o" --preset "Prores Proxy" --once --json "$@" \
        >"$work/events" 2>"$work/errors" || { tail -5 "$work/events" "$work/errors" >&2; exit 1; }
    end=$(date +%s.%N)
    [ "$(grep -c '"event":"done"' "$work/events")" -eq "$count" ] || { echo "not every clip done" >&2; exit 1; }
    awk -v start="$start" -v end="$end" 'BEGIN { printf "%.3f\n", end - start }'
}

# Slurm's submit-to-start of the jobs still listed (whole seconds), one a line.
slurmStarts() {
    scontrol show job 2>/dev/null | tr ' ' '\n' | awk -F= '
        $1 == "SubmitTime" { cmd = "date -d " $2 " +%s"; cmd | getline submit; close(cmd) }
        $1 == "StartTime" { cmd = "date -d " $2 " +%s"; cmd | getline start; close(cmd); print start - submit }'
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

farm=(--farm slurm --cpus-per-job 1)
: >"$work/local1" && : >"$work/farm1" && : >"$work/farmN1" && : >"$work/farmN2" && : >"$work/localN"
for ((r = 1; r <= rounds; ++r)); do
    run 1 --farm local >>"$work/local1"
    run 1 "${farm[@]}" --max-jobs 1 >>"$work/farm1"
    run "$clips" "${farm[@]}" --max-jobs 1 >>"$work/farmN1"
    run "$clips" "${farm[@]}" --max-jobs 2 >>"$work/farmN2"
    run "$clips" --farm local >>"$work/localN"
done
slurmStarts >"$work/starts"

local1=$(median <"$work/local1"); farm1=$(median <"$work/farm1")
farmN1=$(median <"$work/farmN1"); farmN2=$(median <"$work/farmN2"); localN=$(median <"$work/localN")
starts=$(median <"$work/starts")
awk -v local1="$local1" -v farm1="$farm1" -v starts="$starts" -v seconds="$seconds" -v rounds="$rounds" 'BEGIN {
    printf "one clip (%s s, 1080p DNxHD to ProRes Proxy), medians of %d: on this computer %.2f s, on the farm %.2f s; the farm adds %.2f s a clip (ratio %.2fx); Slurm submit to start %s s (whole seconds)\n", seconds, rounds, local1, farm1, farm1 - local1, farm1 / local1, starts
}'
awk -v n="$clips" -v one="$farmN1" -v two="$farmN2" -v here="$localN" 'BEGIN {
    printf "%d clips: farm 1 job at once %.2f s (%.2f clips a minute), 2 at once %.2f s (%.2f a minute, %.2fx of 1 at once); this computer %.2f s (%.2f a minute)\n", n, one, 60 * n / one, two, 60 * n / two, one / two, here, 60 * n / here
}'
