#!/usr/bin/env bash
# Peak memory of reading hostile history files, one process each (see history_load_memory.cpp).
#   bench/run_history_load_memory.sh [BUILD_DIR]     default: build-bench
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build-bench}
if [[ ! -f "$build/CMakeCache.txt" ]]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" -j2 --target history_load_memory >/dev/null
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
for kind in baseline huge tiny padded texts; do
    "$build/tests/local/history_load_memory" "$kind" "$folder"
done
