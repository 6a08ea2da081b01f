#!/usr/bin/env bash
# Peak memory of the client under a quota reply that inflates to 1.5 GB.
#   bench/run_gzip_bomb.sh [BUILD_DIR]     default: build-bench
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build-bench}
if [[ ! -f "$build/CMakeCache.txt" ]]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" -j2 --target gzip_bomb_memory >/dev/null
"$build/tests/service/gzip_bomb_memory"
