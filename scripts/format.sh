#!/usr/bin/env bash
# clang-format over the project's own C++ sources (src, tests, tools, bench,
# fuzz), with the repository's .clang-format.
#   scripts/format.sh           rewrites every file that differs
#   scripts/format.sh --check   lists the files that differ and fails if any does
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
clang_format=${CLANG_FORMAT:-clang-format}
command -v "$clang_format" >/dev/null || { echo "format: $clang_format isn't installed" >&2; exit 2; }

folders=(src tests tools bench fuzz)
# The files git knows, so build folders and anything untracked stay out; a
# copy without git history falls back to the folders as they lie.
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    mapfile -t files < <(git ls-files -- "${folders[@]/%//*.cpp}" "${folders[@]/%//*.h}")
else
    mapfile -t files < <(find "${folders[@]}" -type f \( -name '*.cpp' -o -name '*.h' \) | sort)
fi

if [ "${1:-}" != "--check" ]; then
    printf '%s\0' "${files[@]}" | xargs -0 -n 20 -P "$(nproc)" "$clang_format" -i --style=file
    echo "format: ${#files[@]} files formatted"
    exit 0
fi

mapfile -t differ < <(printf '%s\0' "${files[@]}" | xargs -0 -n 1 -P "$(nproc)" sh -c \
    '"$0" --style=file "$1" | cmp -s - "$1" || echo "$1"' "$clang_format" | sort)
if [ ${#differ[@]} -gt 0 ]; then
    printf 'format: not as .clang-format has it: %s\n' "${differ[@]}"
    echo "format: ${#differ[@]} of ${#files[@]} files differ; make format rewrites them"
    exit 1
fi
echo "format: ${#files[@]} files as .clang-format has them"
