#!/usr/bin/env bash
# reelwright-watch against the window and against a bare QCoreApplication, in
# one process of measuring (bench_service.cpp says how): the time from dropping
# finished clips into the watch folder to every clip done, rounds alternating
# window and service (goal: the service at most equal); and the peak memory
# while watching an idle folder of many files, rounds alternating the service
# and an empty QCoreApplication (goal: at most 2x).
#   bench/bench_service.sh <build folder> [clips] [rounds] [files] [idle seconds]
set -euo pipefail
build=${1:-build}
clips=${2:-5}
rounds=${3:-3}
files=${4:-10000}
idle=${5:-10}
program="$build/bench/bench_service"
[ -x "$program" ] || { echo "build bench_service first: cmake --build $build --target bench_service" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$work/run"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
"$program" "$build/src/app/reelwright-watch" "$build/bench/bench_emptycore" "$(command -v ffmpeg)" \
    "$(command -v ffprobe)" "$clips" "$rounds" "$files" "$idle" 2>"$work/err" \
    || { grep -v '^displayClips$' "$work/err" | tail -20; exit 1; }
