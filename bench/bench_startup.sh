#!/usr/bin/env bash
# Start-up time (process start to the window shown) and peak memory of the real
# program against an empty QMainWindow built the same way, measured in the same
# run on the offscreen platform. Goal: both ratios at most 1.5.
#
#   bench/bench_startup.sh [build folder] [runs]
set -euo pipefail
build=${1:-build}
runs=${2:-15}
app="$build/bench/bench_startup_app"
empty="$build/bench/bench_startup_empty"
for exe in "$app" "$empty"; do
    [ -x "$exe" ] || { echo "missing $exe: build the bench_startup_app and bench_startup_empty targets" >&2; exit 1; }
done

# A data folder of its own, never the user's; the first run makes the
# preferences and presets, so the timed runs are ordinary later starts.
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_DATA_HOME="$home/share" XDG_CONFIG_HOME="$home/config" XDG_RUNTIME_DIR="$home/run"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
export QT_QPA_PLATFORM=offscreen
"$app" >/dev/null 2>&1

# One run: milliseconds from just before the program starts to its first
# shown window, and its peak resident memory in KiB.
measure() {
    local start out shown rss
    start=$(date +%s%N)
    out=$("$1" 2>/dev/null | grep '^shown_ns=')
    shown=${out#shown_ns=}; shown=${shown%% *}
    rss=${out##*maxrss_kb=}
    echo "$(( (shown - start) / 1000 )) $rss"
}

median() { sort -n | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

app_us=(); app_kb=(); empty_us=(); empty_kb=()
for ((i = 0; i < runs; i++)); do
    # Alternate, so drifts of the machine hit both alike.
    read -r t m < <(measure "$app");   app_us+=("$t");   app_kb+=("$m")
    read -r t m < <(measure "$empty"); empty_us+=("$t"); empty_kb+=("$m")
done

at=$(printf '%s\n' "${app_us[@]}" | median); am=$(printf '%s\n' "${app_kb[@]}" | median)
et=$(printf '%s\n' "${empty_us[@]}" | median); em=$(printf '%s\n' "${empty_kb[@]}" | median)
awk -v at="$at" -v et="$et" -v am="$am" -v em="$em" -v n="$runs" 'BEGIN {
    printf "start-up, median of %d runs (offscreen)\n", n
    printf "  time to window shown: reelwright %.1f ms, empty QMainWindow %.1f ms, ratio %.2fx (goal <= 1.5x)\n", at / 1000, et / 1000, at / et
    printf "  peak memory (maxrss): reelwright %.1f MiB, empty QMainWindow %.1f MiB, ratio %.2fx (goal <= 1.5x)\n", am / 1024, em / 1024, am / em
}'
