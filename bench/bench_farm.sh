#!/usr/bin/env bash
# What rendering on a Slurm cluster gives and costs, with reelwright-watch
# --once on a private cluster of 4 nodes of equal CPUs on this machine
# (scripts/slurm-cluster.sh start DIR 4 CPUS: each node its own host name,
# address and CPUs), started once for the run.
#
# 1. Throughput: <clips> finished clips rendered on 1, 2 and 4 nodes, clips a
#    minute, printed as the ratio to 1 node. The node count is a partition of
#    that many nodes (p1, p2, p4), so the rounds alternate between node counts
#    (1 2 4 1 2 4 ...) on the same daemons; medians. Each job gets a node's
#    CPUs (--cpus-per-job CPUS) and as many jobs run at once as there are nodes
#    (--max-jobs). The nodes not in the partition idle. Goal: 4 nodes at least
#    3.4x 1 node for 10 s clips.
# 2. The farm's added latency per job: one finished clip on 1 node against the
#    same clip rendered on this computer confined to the same CPUs (taskset),
#    from the program's start to its exit, alternating; the difference is what
#    the farm adds to a clip's way through. Beside it Slurm's own parts, in
#    whole seconds as Slurm keeps them: submit to start, and the job's end to
#    the program's exit (its end seen, checked, named, recorded).
# Every figure is printed with the load average at its end: other work on the
# machine reads as farm cost.
#   bench/bench_farm.sh <build folder> [rounds] [clips] [clip seconds] [CPUs a node]
set -euo pipefail
build=${1:-build}
rounds=${2:-3}
clips=${3:-8}
seconds=${4:-5}
cores=$(nproc)
# Four nodes and a CPU or two left for the service and its probes.
cpus=${5:-$(((cores - 2) / 4 > 3 ? 3 : ((cores - 2) / 4 < 1 ? 1 : (cores - 2) / 4)))}
here=$(cd "$(dirname "$0")/.." && pwd)
service="$build/src/app/reelwright-watch"
[ -x "$service" ] || { echo "build reelwright-watch first: cmake --build $build --target reelwright-watch" >&2; exit 1; }
for program in sbatch slurmctld slurmd munged; do
    PATH="$PATH:/usr/sbin:/sbin" command -v "$program" >/dev/null \
        || { echo "no $program: scripts/install-deps.sh installs Slurm and munge" >&2; exit 1; }
done
[ $((4 * cpus)) -le "$cores" ] || { echo "4 nodes of $cpus CPUs need $((4 * cpus)) CPUs; this machine has $cores" >&2; exit 1; }

# A short folder: the cluster's sockets live below it.
work=$(mktemp -d /tmp/rwfarm.XXXXXX)
cluster="$work/c"
cleanup() {
    bash "$here/scripts/slurm-cluster.sh" stop "$cluster" >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT
environment=$(bash "$here/scripts/slurm-cluster.sh" start "$cluster" 4 "$cpus")
eval "export $(grep '^SLURM_CONF=' <<<"$environment")"
scontrol create PartitionName=p1 Nodes=node1 State=UP MaxTime=INFINITE
scontrol create PartitionName=p2 Nodes=node1,node2 State=UP MaxTime=INFINITE
scontrol create PartitionName=p4 Nodes=node1,node2,node3,node4 State=UP MaxTime=INFINITE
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

# run <clip count> <command prefix…> -- <options…>: renders that many clips
# from a fresh watch and output folder; prints the seconds from start to exit
# and the exit's time; fails unless every clip is done.
run() {
    local count=$1 round="$work/round" i prefix=()
    shift
    while [ "$1" != -- ]; do prefix+=("$1"); shift; done
    shift
    rm -rf "$round" && mkdir -p "$round/w" "$round/o"
    for i in $(seq -w 1 "$count"); do ln "$work/source.mxf" "$round/w/Clip$i.mxf"; done
    local start end
    start=$(date +%s.%N)
    "${prefix[@]}" "$service" --watch "$round/w" --output "$round/o" --preset "Prores Proxy" --once --json "$@" \
        >"$work/events" 2>"$work/errors" || { tail -5 "$work/events" "$work/errors" >&2; exit 1; }
    end=$(date +%s.%N)
    [ "$(grep -c '"event":"done"' "$work/events")" -eq "$count" ] || { echo "not every clip done" >&2; exit 1; }
    awk -v start="$start" -v end="$end" 'BEGIN { printf "%.3f %.3f\n", end - start, end }'
}

# The newest job's SubmitTime, StartTime and EndTime as epoch seconds.
lastJobTimes() {
    local id
    id=$(squeue -h -t all -o '%i' | sort -n | tail -1)
    scontrol show job -o "$id" | tr ' ' '\n' | awk -F= '
        $1 == "SubmitTime" || $1 == "StartTime" || $1 == "EndTime" {
            cmd = "date -d " $2 " +%s"; cmd | getline t; close(cmd); printf "%s ", t }
        END { print "" }'
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
load() { cut -d' ' -f1 /proc/loadavg; }

farm=(--farm slurm --cpus-per-job "$cpus")
node1_cpus=0-$((cpus - 1))
for f in n1 n2 n4 local1 farm1 starts ends; do : >"$work/$f"; done
for ((r = 1; r <= rounds; ++r)); do
    for n in 1 2 4; do
        run "$clips" -- "${farm[@]}" --partition "p$n" --max-jobs "$n" | cut -d' ' -f1 >>"$work/n$n"
    done
    run 1 taskset -c "$node1_cpus" -- --farm local | cut -d' ' -f1 >>"$work/local1"
    read -r took ended < <(run 1 -- "${farm[@]}" --partition p1 --max-jobs 1)
    echo "$took" >>"$work/farm1"
    read -r submitted started finished < <(lastJobTimes)
    echo $((started - submitted)) >>"$work/starts"
    awk -v a="$ended" -v b="$finished" 'BEGIN { printf "%.3f\n", a - b }' >>"$work/ends"
done

n1=$(median <"$work/n1"); n2=$(median <"$work/n2"); n4=$(median <"$work/n4")
awk -v c="$clips" -v s="$seconds" -v cpus="$cpus" -v r="$rounds" -v n1="$n1" -v n2="$n2" -v n4="$n4" -v load="$(load)" 'BEGIN {
    printf "%d clips of %d s (1080p DNxHD to ProRes Proxy), nodes of %d CPUs, medians of %d: 1 node %.1f clips/min; 2 nodes %.1f (%.2fx of 1 node); 4 nodes %.1f (%.2fx) [load %s]\n", c, s, cpus, r, 60 * c / n1, 60 * c / n2, n1 / n2, 60 * c / n4, n1 / n4, load
}'
local1=$(median <"$work/local1"); farm1=$(median <"$work/farm1")
starts=$(median <"$work/starts"); ends=$(median <"$work/ends")
awk -v local1="$local1" -v farm1="$farm1" -v starts="$starts" -v ends="$ends" -v load="$(load)" 'BEGIN {
    printf "one clip on %s: this computer on the same CPUs %.2f s, 1 farm node %.2f s: the farm adds %.2f s a job; Slurm submit to start %s s, job end to exit %.1f s (whole seconds) [load %s]\n", "node1", local1, farm1, farm1 - local1, starts, ends, load
}'
