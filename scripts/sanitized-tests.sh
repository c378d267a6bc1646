#!/usr/bin/env bash
# Runs the whole ctest suite in the build made with -DREELWRIGHT_SANITIZE=ON and
# fails when a test fails or when any process left a sanitizer report, which
# includes the programs the tests start (reports are files, see
# cmake/Sanitizers.cmake). Prints every report.
#   scripts/sanitized-tests.sh [build-san] [jobs]
set -uo pipefail
build=${1:-build-san}
jobs=${2:-2}
reports="$build/sanitizer-reports"
rm -rf "$reports"
mkdir -p "$reports"

status=0
(cd "$build" && ctest --output-on-failure -j "$jobs") || status=1

shopt -s nullglob
found=("$reports"/*)
if [ ${#found[@]} -gt 0 ]; then
    for report in "${found[@]}"; do
        echo "==== sanitizer report $report"
        cat "$report"
    done
    echo "sanitized tests: ${#found[@]} sanitizer report(s), see above"
    status=1
fi
exit $status
