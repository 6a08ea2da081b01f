#!/usr/bin/env bash
# Builds snip_app.exe for 64-bit Windows here, with MinGW-w64, and ships it: a portable zip and
# an NSIS installer in dist/.
#
#   bash scripts/build_windows.sh [CMAKE SETTING...]
#   bash scripts/build_windows.sh --prefix-ready     exit 0 when the cross prefix is built
#   bash scripts/build_windows.sh --prefix-path      print where the cross prefix is
#
# The first run builds the cross prefix (Qt, curl, libdeflate, libvips; about an hour on two
# cores) into a cache folder named after the hash of scripts/windows/prefix.sh and the CMake
# toolchain file, ${SNIP_WINDOWS_CACHE:-~/.cache/snip-windows}/prefix-HASH; later runs find
# it there and take about as long as the program's own build.
#
# Without settings the program is built for the local sandbox (https://127.0.0.1:8443, trusting
# the CA in SNIP_WINDOWS_EXTRA_CA when that is set); -DSNIP_BASE_URL=https://... builds it for
# that service with no extra CA. Environment: SNIP_WINDOWS_BUILD_DIR (build/windows),
# SNIP_WINDOWS_TESTS=ON to build the unit tests of the local and service layers too.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cache=${SNIP_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/snip-windows}
key=$(cat "$root/scripts/windows/prefix.sh" "$root/scripts/windows/toolchain.cmake" |
    sha256sum | cut -c1-16)
prefix=$cache/prefix-$key
build=${SNIP_WINDOWS_BUILD_DIR:-$root/build/windows}
parts=(zlib curl libdeflate vips gtest openssl qt)

prefix_ready() {
    local part
    for part in "${parts[@]}"; do [[ -f $prefix/.done-$part ]] || return 1; done
}

if [[ ${1:-} == --prefix-ready ]]; then
    prefix_ready
    exit
fi
if [[ ${1:-} == --prefix-path ]]; then
    echo "$prefix"
    exit
fi

bash "$root/scripts/setup.sh" --windows

if ! prefix_ready; then
    echo "Building the Windows prefix into $prefix (once; about an hour on two cores)"
    bash "$root/scripts/windows/prefix.sh" "$prefix"
    # Only the installed prefix is kept: the sources and build trees are large.
    rm -rf "$prefix/work"
fi

# md4c (Markdown to plain text) has no Windows build in the prefix: its source is compiled in.
md4c_src=$(bash "$root/scripts/md4c_source.sh")

version=$(sed -n 's/^project(snip_app VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
extra_ca=()
production=false
for arg in "$@"; do
    case $arg in
        -DSNIP_BASE_URL=* | -DSNIP_BASE_URL:*) production=true ;;
    esac
done
if ! $production && [[ -n ${SNIP_WINDOWS_EXTRA_CA:-} ]]; then
    extra_ca=(-DSNIP_EXTRA_CA_FILE="$SNIP_WINDOWS_EXTRA_CA")
fi

# The compiler's results are kept beside the prefix: a build of sources compiled before (the same
# commit built again from a fresh clone) takes a fraction of the time.
export CCACHE_DIR=${CCACHE_DIR:-$cache/ccache} CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-3G}
export CCACHE_BASEDIR=$root CCACHE_NOHASHDIR=1
cmake -S "$root" -B "$build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$root/scripts/windows/toolchain.cmake" \
    -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache \
    -DSNIP_WINDOWS_PREFIX="$prefix" -DSNIP_MD4C_SOURCE_DIR="$md4c_src" -DCMAKE_BUILD_TYPE=Release -DSNIP_WERROR=ON \
    -DSNIP_BUILD_TESTS="${SNIP_WINDOWS_TESTS:-OFF}" "${extra_ca[@]}" "$@" >/dev/null
cmake --build "$build"

bash "$root/scripts/windows/package.sh" "$build" "$prefix" "$version" "${SNIP_WINDOWS_DIST:-$root/dist}"
