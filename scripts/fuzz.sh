#!/usr/bin/env bash
# Fuzzes one target under AddressSanitizer and UndefinedBehaviorSanitizer.
#   scripts/fuzz.sh timecode 600     # ten minutes
# New inputs land in build-fuzz/corpus-<name>; the stored corpus in fuzz/corpus/<name>
# seeds the run and is kept small: merge only inputs that add coverage
# (see the -merge=1 line printed at the end).
set -euo pipefail
name=${1:?target name, e.g. timecode}
seconds=${2:-600}
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-fuzz"
make -C "$root" fuzz-build >/dev/null
work="$build/corpus-$name"
mkdir -p "$work"
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
"$build/fuzz/fuzz_$name" -max_total_time="$seconds" -print_final_stats=1 "$work" "$root/fuzz/corpus/$name"
echo "to keep new coverage: mkdir -p /tmp/m && $build/fuzz/fuzz_$name -merge=1 $root/fuzz/corpus/$name $work"
