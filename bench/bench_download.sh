#!/usr/bin/env bash
# The FFmpeg download's syncing: a 100 MiB body from the local HTTPS server with
# every 8192-byte chunk forced to the storage device, against one sync at the
# end before the rename, in the same run. Above 1.2x the download syncs once.
#
#   bench/bench_download.sh [build folder] [target folder] [megabytes] [runs]
set -euo pipefail
build=${1:-build}
folder=${2:-${TMPDIR:-/tmp}}
exe="$build/bench/bench_download"
[ -x "$exe" ] || { echo "missing $exe: build the bench_download target" >&2; exit 1; }
"$exe" "$folder" "${3:-100}" "${4:-3}"
