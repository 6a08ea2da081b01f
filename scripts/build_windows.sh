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

# md4c (Markdown to plain text) has no Windows build in the prefix: its source, as Debian ships it
# (the upstream release; Debian adds only packaging), is compiled into the program. Pinned by
# version and checksum, kept beside the prefix.
MD4C_VERSION=0.4.8-1
MD4C_ORIG_SHA256=4a457df853425b6bb6e3457aa1d1a13bccec587a04c38c622b1013a0da41439f
md4c_src=$cache/md4c-$MD4C_VERSION
if [[ ! -f $md4c_src/src/md4c.c ]]; then
    md4c_work=$(mktemp -d)
    md4c_tar=md4c_${MD4C_VERSION%-*}.orig.tar.gz
    md4c_uri=$(apt-get source --print-uris -qq "md4c=$MD4C_VERSION" 2>/dev/null |
        sed -n "s/^'\([^']*\/$md4c_tar\)'.*/\1/p" || true)
    if [[ -z $md4c_uri ]] || ! curl -fsSL -o "$md4c_work/$md4c_tar" "$md4c_uri"; then
        echo "build_windows.sh: Debian's source of md4c $MD4C_VERSION is not reachable." >&2
        exit 1
    fi
    echo "$MD4C_ORIG_SHA256  $md4c_work/$md4c_tar" | sha256sum --check --quiet
    mkdir -p "$md4c_work/md4c"
    tar -xzf "$md4c_work/$md4c_tar" -C "$md4c_work/md4c" --strip-components=1
    mkdir -p "$cache"
    rm -rf "$md4c_src"
    mv "$md4c_work/md4c" "$md4c_src"
    rm -rf "$md4c_work"
fi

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
