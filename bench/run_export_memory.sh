#!/usr/bin/env bash
# Peak memory of the client while it saves a 250 MB Word export, streamed and (for comparison)
# collected in memory.
#   bench/run_export_memory.sh [BUILD_DIR]     default: build-bench
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build-bench}
if [[ ! -f "$build/CMakeCache.txt" ]]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" -j2 --target export_memory >/dev/null
"$build/tests/app/export_memory"
"$build/tests/app/export_memory" --in-memory
