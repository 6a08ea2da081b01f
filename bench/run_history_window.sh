#!/usr/bin/env bash
# The history window with 500 entries: time to the list painted, on a private Xvfb.
#   bench/run_history_window.sh [BUILD_DIR] [RUNS]     default: build-bench, 20
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build-bench}
if [[ ! -f "$build/CMakeCache.txt" ]]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" -j2 --target history_window_bench >/dev/null
QT_XCB_GL_INTEGRATION=none xvfb-run -a -s "-screen 0 1920x1080x24" \
    "$build/tests/app/history_window_bench" "${2:-20}"
