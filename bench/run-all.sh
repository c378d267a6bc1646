#!/usr/bin/env bash
# Runs every benchmark against the build folder given (default: build).
set -euo pipefail
build=${1:-build}
here=$(cd "$(dirname "$0")" && pwd)
shopt -s nullglob
for b in "$here"/bench_*.sh; do
    echo "== $(basename "$b" .sh)"
    bash "$b" "$build"
done
