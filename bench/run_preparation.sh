#!/usr/bin/env bash
# The picture-preparation benchmark: downscale to 1500 pixels, smallest PNG, MD5, against the
# same steps in Pillow. Builds the driver, makes the corpus, prints a Markdown table.
#
#   bench/run_preparation.sh [BUILD_DIR]     default: build-bench, configured as Release
#   RUNS=9 (default) runs per picture and tool; the median time is reported.
#
# Needs the Debian packages of scripts/setup.sh (python3-pil, lomiri-wallpapers-16.04).
# Run it on a quiet machine: both tools are timed in the same run, but other load still skews
# the two-threaded encoder more than Pillow's single thread.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/.." && pwd)
build=${1:-$root/build-bench}
runs=${RUNS:-9}

if [[ ! -f "$build/CMakeCache.txt" ]]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" -j2 --target prepare_picture_bench >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
/usr/bin/python3 "$here/make_corpus.py" "$work/corpus"
/usr/bin/python3 "$here/compare_preparation.py" \
    "$build/tests/local/prepare_picture_bench" "$work" "$runs"
