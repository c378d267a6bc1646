#!/usr/bin/env bash
# Hashing a 2 GB file with xxh64: the program's hashFile (bench_filehash) against
# xxh64sum from the xxHash package on the same file, both as whole processes
# timed the same way, alternating (product, xxh64sum, product, ...) and compared
# by their medians. The file is read once first, so the page cache holds it for
# both: the goal is about the hashing and reading loop, not the disk.
# Goal: at most 1.1x xxh64sum's time.
#   bench/bench_filehash.sh <build folder> [size in MiB] [rounds]
set -euo pipefail
build=${1:-build}
mib=${2:-2048}
rounds=${3:-7}
program="$build/bench/bench_filehash"
[ -x "$program" ] || { echo "build bench_filehash first: cmake --build $build --target bench_filehash" >&2; exit 1; }
baseline=$(command -v xxh64sum) || { echo "xxh64sum missing: scripts/install-deps.sh installs it (xxhash)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
file="$work/clip.bin"
# Random bytes, so no file system can keep the file sparse or compressed.
head -c "$((mib * 1024 * 1024))" /dev/urandom >"$file"
cat "$file" >/dev/null

now_ns() { date +%s%N; }
# Runs "$@" on the file; prints its wall time in ms and keeps the hash it printed.
timed() {
    local start end
    start=$(now_ns)
    "$@" "$file" >"$work/out"
    end=$(now_ns)
    echo $(((end - start) / 1000))
}

ours=()
theirs=()
for ((r = 0; r < rounds; r++)); do
    ours+=($(timed "$program"))
    ourHash=$(cut -d' ' -f1 "$work/out")
    theirs+=($(timed "$baseline"))
    theirHash=$(cut -d' ' -f1 "$work/out")
    [ "$ourHash" = "$theirHash" ] || { echo "the hashes differ: $ourHash against $theirHash" >&2; exit 1; }
done
median() { printf '%s\n' "$@" | sort -n | sed -n "$(($# / 2 + 1))p"; }
awk -v mib="$mib" -v rounds="$rounds" -v a="$(median "${ours[@]}")" -v b="$(median "${theirs[@]}")" \
    -v all_a="${ours[*]}" -v all_b="${theirs[*]}" 'BEGIN {
    a /= 1000; b /= 1000
    printf "%d MiB, page cache warm, %d rounds alternating\n", mib, rounds
    printf "runs (us): hashFile %s; xxh64sum %s\n", all_a, all_b
    printf "median: hashFile %.1f ms (%.2f GB/s), xxh64sum %.1f ms (%.2f GB/s); ratio %.2fx (goal <= 1.1x)\n",
        a, mib * 1.048576 / a, b, mib * 1.048576 / b, a / b
}'
