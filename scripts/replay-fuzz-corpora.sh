#!/usr/bin/env bash
# Replays every fuzz target once over its stored corpus (a regression check that
# takes seconds). For a real fuzzing session use scripts/fuzz.sh.
set -euo pipefail
build=${1:-build-fuzz}
root=$(cd "$(dirname "$0")/.." && pwd)
status=0
shopt -s nullglob
for exe in "$build"/fuzz/fuzz_*; do
    [ -x "$exe" ] || continue
    name=$(basename "$exe"); name=${name#fuzz_}
    corpus="$root/fuzz/corpus/$name"
    files=("$corpus"/*)
    if [ ${#files[@]} -eq 0 ]; then
        echo "fuzz $name: no corpus in $corpus"; status=1; continue
    fi
    if "$exe" "${files[@]}" >"$build/replay-$name.log" 2>&1; then
        echo "fuzz $name: replayed ${#files[@]} inputs clean"
    else
        echo "fuzz $name: FAILED, see $build/replay-$name.log"; tail -n 30 "$build/replay-$name.log"; status=1
    fi
done
exit $status
