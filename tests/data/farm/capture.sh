#!/usr/bin/env bash
# Captures what Slurm's programs and FFmpeg's -progress write, for the reader
# tests (tst_slurmstatus), from a private cluster (scripts/slurm-cluster.sh)
# and the real FFmpeg. Takes about two minutes: a job has to run into its time
# limit, which Slurm checks every 30 s against a limit of at least a minute.
#   tests/data/farm/capture.sh [ffmpeg]
# Rewrites the *.out, *.err, *.log and *.progress files beside it; each
# command's exit status goes into the matching *.rc file.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
ffmpeg=${1:-ffmpeg}
cluster=$(mktemp -d /tmp/rwcap-XXXXXX)
work=$(mktemp -d /tmp/rwcap-work-XXXXXX)
trap 'bash "$here/../../../scripts/slurm-cluster.sh" stop "$cluster"; rm -rf "$cluster" "$work"' EXIT

rmdir "$cluster"
export "$(bash "$here/../../../scripts/slurm-cluster.sh" start "$cluster")"

# capture NAME COMMAND...: standard output, error and exit status of COMMAND.
capture() {
    local name=$1
    shift
    local rc=0
    "$@" >"$here/$name.out" 2>"$here/$name.err" || rc=$?
    echo "$rc" >"$here/$name.rc"
    # Keep only the streams that say something.
    [ -s "$here/$name.out" ] || rm -f "$here/$name.out"
    [ -s "$here/$name.err" ] || rm -f "$here/$name.err"
}

# waits until job $1 has left PENDING, RUNNING and COMPLETING.
wait_end() {
    while squeue -h -t all -j "$1" -o %T | grep -qE 'PENDING|RUNNING|COMPLETING|CONFIGURING'; do sleep 0.2; done
}
wait_running() {
    until squeue -h -t all -j "$1" -o %T | grep -q RUNNING; do sleep 0.2; done
}

cd "$work"
printf '#!/bin/sh\necho done\n' >ok.sh
printf '#!/bin/sh\necho "about to fail" >&2\nexit 3\n' >fail.sh
printf '#!/bin/sh\nsleep 300\n' >sleep.sh
# shellcheck disable=SC2016 # the job expands it, not this script
printf '#!/bin/sh\nprintf "%%s\\n" "the clip isn'"'"'t visible on ${SLURMD_NODENAME:-$(hostname)} at /w/Clip 01.mxf" >&2\nexit 66\n' >novisible.sh

# The time limit first: it runs while the rest is captured.
timeout_job=$(sbatch --parsable --time=1 --output="$work/timeout.log" sleep.sh)

capture sbatch-parsable sbatch --parsable --output="$work/ok.log" ok.sh
completed=$(cat "$here/sbatch-parsable.out")
capture sbatch-plain sbatch --output=/dev/null ok.sh
capture sbatch-invalid-partition sbatch --parsable --partition=nosuch ok.sh
capture sbatch-unknown-option sbatch --parsable --bogus ok.sh

failed=$(sbatch --parsable --output="$work/fail.log" fail.sh)
novisible=$(sbatch --parsable --output="$work/novisible.log" novisible.sh)
running=$(sbatch --parsable --output="$work/cancelled.log" sleep.sh)
# Two CPUs: the time-limited job and this one hold both, so the next pends.
pending=$(sbatch --parsable sleep.sh)
wait_end "$completed"
wait_end "$failed"
wait_end "$novisible"
wait_running "$running"
sleep 1
capture squeue-states squeue --noheader --states=all --jobs="$completed,$failed,$running,$pending" --format='%i|%T|%N|%r'
capture scontrol-pending scontrol show job --oneliner "$pending"
capture scontrol-running scontrol show job --oneliner "$running"
capture scontrol-completed scontrol show job --oneliner "$completed"
capture scontrol-failed scontrol show job --oneliner "$failed"
capture scontrol-clip-not-visible scontrol show job --oneliner "$novisible"
cp "$work/novisible.log" "$here/clip-not-visible.log"
scancel "$pending"
scancel "$running"
wait_end "$running"
capture scontrol-cancelled-pending scontrol show job --oneliner "$pending"
capture scontrol-cancelled scontrol show job --oneliner "$running"
cp "$work/cancelled.log" "$here/cancelled.log"

# A log folder that doesn't exist on the node: JobLaunchFailure, no log.
launch=$(sbatch --parsable --output="$work/missing/x.log" ok.sh)
wait_end "$launch"
capture scontrol-launch-failure scontrol show job --oneliner "$launch"

# A working folder whose name holds what looks like later fields.
hostile="$work/w JobState=COMPLETED ExitCode=0:0"
mkdir -p "$hostile"
decoy=$(cd "$hostile" && sbatch --parsable --output="$work/decoy.log" "$work/fail.sh")
wait_end "$decoy"
capture scontrol-hostile-workdir scontrol show job --oneliner "$decoy"

capture squeue-unknown squeue --noheader --states=all --jobs=99999 --format='%i|%T|%N|%r'
capture scontrol-unknown scontrol show job --oneliner 99999

# FFmpeg's progress file of a short render, and of one with no video
# ("N/A" before the first packet).
"$ffmpeg" -v error -f lavfi -i testsrc2=size=320x180:rate=25:duration=2 -c:v mpeg2video -f mxf clip.mxf
"$ffmpeg" -v error -nostats -progress "$here/render.progress" -i clip.mxf -c:v libx264 -preset ultrafast -y out.mp4
"$ffmpeg" -nostats -i clip.mxf -c:v nosuchencoder -y out.mp4 2>"$here/ffmpeg-failed.log" || true
"$ffmpeg" -v error -nostats -progress "$here/audio-copy.progress" -f lavfi -i sine=duration=2 -c:a pcm_s16le -f null -

wait_end "$timeout_job"
capture scontrol-timeout scontrol show job --oneliner "$timeout_job"
cp "$work/timeout.log" "$here/timeout.log"

# The node taken down under a running job: NODE_FAIL.
nodefail=$(sbatch --parsable --output="$work/nodefail.log" sleep.sh)
wait_running "$nodefail"
scontrol update nodename="$(hostname -s)" state=down reason=capture
wait_end "$nodefail"
scontrol update nodename="$(hostname -s)" state=resume
capture scontrol-node-fail scontrol show job --oneliner "$nodefail"

# The controller gone: what every client says then (~9 s each).
bash "$here/../../../scripts/slurm-cluster.sh" stop "$cluster"
capture sbatch-unreachable sbatch --parsable "$work/ok.sh"
capture squeue-unreachable squeue --noheader --states=all --jobs=1 --format='%i|%T|%N|%r'
capture sbatch-no-configuration-source env -u SLURM_CONF sbatch --parsable "$work/ok.sh"
SLURM_CONF=/nonexistent/slurm.conf capture sbatch-no-configuration timeout 20 sbatch --parsable "$work/ok.sh"
