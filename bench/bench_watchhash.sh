#!/usr/bin/env bash
# What hashing every clip costs a watched render (bench_watchhash.cpp says
# how): rounds alternating the window with the clips' hashing on and off.
# Goal: at most 1.03x.
#   bench/bench_watchhash.sh <build folder> [clip seconds] [clips] [rounds]
set -euo pipefail
build=${1:-build}
seconds=${2:-20}
clips=${3:-3}
rounds=${4:-3}
program="$build/bench/bench_watchhash"
[ -x "$program" ] || { echo "build bench_watchhash first: cmake --build $build --target bench_watchhash" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$work/run"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
"$program" "$(command -v ffmpeg)" "$(command -v ffprobe)" "$seconds" "$clips" "$rounds" 2>"$work/err" \
    || { grep -v '^displayClips$' "$work/err" | tail -20; exit 1; }
