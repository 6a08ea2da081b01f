#!/usr/bin/env bash
# Installs what is missing, builds the program and starts it. Extra arguments are CMake
# settings, e.g. -DSNIP_BASE_URL=https://ocr.example.com
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
out=${SNIP_BUILD_DIR:-$root/build}

bash "$root/scripts/setup.sh"
cmake -S "$root" -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSNIP_BUILD_TESTS=OFF "$@" >/dev/null
cmake --build "$out" -j"$(nproc)" --target snip_app
exec "$out/src/app/snip_app"
