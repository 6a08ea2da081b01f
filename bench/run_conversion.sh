#!/usr/bin/env bash
# The conversion benchmark: builds the driver in a Release build and prints its table.
#   bench/run_conversion.sh [BUILD_DIR] [RUNS]     default: build-bench, 9 runs
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build-bench}
if [[ ! -f "$build/CMakeCache.txt" ]]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" -j2 --target conversion_bench >/dev/null
"$build/tests/service/conversion_bench" "${2:-9}"
