#!/usr/bin/env bash
# Loading a folder of 1,000 clips (hard links of one small MXF) into the real main
# window on the offscreen platform, through the watch-folder pick: the longest time
# the event loop is blocked meanwhile (a 5 ms timer's latest tick) and the time
# until every record is analysed. Baselines from the same run and process: the
# window idle, and the same files through the bare probe queue and analysis
# (what bench_probeload does), which loads the machine with the same FFprobe runs.
# Also printed: how much of the longest block the GUI thread spent on its CPU (a
# long block with little CPU is the machine busy elsewhere, not our code).
# Goal: the longest block at most 100 ms.
#   bench/bench_tableload.sh <build folder> [clips]
set -euo pipefail
build=${1:-build}
count=${2:-1000}
program="$build/bench/bench_tableload"
[ -x "$program" ] || { echo "build bench_tableload first: cmake --build $build --target bench_tableload" >&2; exit 1; }
ffprobe=$(command -v ffprobe)
ffmpeg=$(command -v ffmpeg)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$work/run"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
source "$(dirname "$0")/clipfolder.sh"
make_clip_folder "$work" "$count"

# The window writes a trace line per rebuild ("displayClips"); count them.
"$program" "$work/clips" "$ffprobe" 10 >"$work/window.out" 2>"$work/window.err" || { grep -v '^displayClips$' "$work/window.out" | tail -5; exit 1; }
rebuilds=$(grep -c '^displayClips$' "$work/window.out" || true)
phase() { grep "^phase $1 " "$work/window.out"; }
field() { echo "$1" | sed -n "s/.* $2 \([^ ]*\).*/\1/p"; }
idle=$(phase idle); core=$(phase core); window=$(phase window)
rebuild=$(sed -n 's/^rebuild_ms //p' "$work/window.out")
awk -v idle="$(field "$idle" block_ms)" \
    -v core="$(field "$core" block_ms)" -v core_cpu="$(field "$core" block_cpu_ms)" -v core_pf="$(field "$core" block_faults)" \
    -v core_s="$(field "$core" seconds)" -v core_event="$(field "$core" event_cpu_ms)" \
    -v win="$(field "$window" block_ms)" -v win_cpu="$(field "$window" block_cpu_ms)" -v win_pf="$(field "$window" block_faults)" \
    -v win_at="$(field "$window" block_at_ms)" \
    -v win_s="$(field "$window" seconds)" -v win_event="$(field "$window" event_cpu_ms)" \
    -v n="$(field "$window" clips)" -v rebuilds="$rebuilds" -v rebuild="$rebuild" 'BEGIN {
    printf "longest event-loop block: window idle %.1f ms; %d clips through the bare probe queue %.1f ms (%.1f ms of it on the GUI thread\x27s CPU, %d major page faults); through the window %.1f ms (%.1f ms CPU, %d faults, %.1f s into the load); goal <= 100 ms; window/bare %.2fx\n", idle, n, core, core_cpu, core_pf, win, win_cpu, win_pf, win_at / 1000, win / core
    printf "longest single event (GUI thread CPU): bare %.1f ms, window %.1f ms; %d table rebuilds, one of %d rows in place %.2f ms\n", core_event, win_event, rebuilds, n, rebuild
    printf "every record analysed: bare %.3f s, window %.3f s; ratio %.2fx\n", core_s, win_s, win_s / core_s
}'
