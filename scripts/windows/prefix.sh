#!/usr/bin/env bash
# Builds the Windows (x86_64, MinGW-w64 posix threads) prefix that snip_app.exe is built
# against: Qt 5 (Core, Gui, Widgets, Test, the windows platform plugin and the windowsvista
# style), curl with Schannel, libdeflate, and libvips as a ready DLL with its headers.
# Sources come from Debian (apt-get source, through a deb-src entry) and the npm registry.
#
#   bash scripts/windows/prefix.sh PREFIX [PART...]     parts: zlib curl libdeflate vips gtest openssl qt
#
# Every part is built in PREFIX/work and installed into PREFIX; a part that is already
# installed (PREFIX/.done-PART) is left as it is, so an interrupted run goes on where it
# stopped. PREFIX is named after this file's hash by scripts/build_windows.sh: a change here
# builds a new prefix.
set -euo pipefail

prefix=$(mkdir -p "$1" && cd "$1" && pwd)
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
work=$prefix/work
jobs=${SNIP_JOBS:-$(nproc)}
mkdir -p "$work"

# Debian's sources are taken at the version the archive has (it keeps only its newest); each
# part's version is written to PREFIX/versions.txt.
VIPS_NPM_VERSION=1.3.3   # @img/sharp-libvips-win32-x64 and @img/sharp-libvips-dev: libvips 8.18.6

host=x86_64-w64-mingw32
# The posix-thread variants of the cross compilers under the plain names that Qt's mkspec and
# curl's configure call.
tools=$prefix/tools
mkdir -p "$tools"
for t in gcc g++ cpp; do ln -sf "/usr/bin/$host-$t-posix" "$tools/$host-$t"; done
export PATH=$tools:$PATH

step() { printf '\n== windows prefix: %s (%s) ==\n' "$1" "$(date +%T)"; }
done_mark() { [[ -f $prefix/.done-$1 ]]; }
mark_done() { touch "$prefix/.done-$1"; }

# Debian's source package NAME, unpacked with its patches into work/NAME.
debian_source() {
    local name=$1 version
    if [[ -d $work/$name ]]; then return; fi
    version=$(apt-cache showsrc "$name" 2>/dev/null | sed -n 's/^Version: //p' |
        sort -V | tail -1)
    if [[ -z $version ]]; then
        echo "prefix.sh: Debian's source of $name is not reachable." >&2
        echo "  scripts/setup.sh --windows adds a deb-src entry and fetches the index." >&2
        exit 1
    fi
    (cd "$work" && apt-get source -qq --download-only "$name=$version" >/dev/null 2>&1 &&
        dpkg-source -x --no-check "${name}_${version#*:}.dsc" "$name" >/dev/null)
    echo "$name $version (Debian source)" >>"$prefix/versions.txt"
}

build_qt() {
    done_mark qt && return
    step "Qt"
    debian_source qtbase-opensource-src
    local src=$work/qtbase-opensource-src build=$work/qt-build
    mkdir -p "$build"
    # Our own fix: Qt read the outline metrics of a font without checking that there were any
    # (a colour bitmap font under Wine), and crashed when the window first drew its text.
    if [[ ! -f $src/.snip-patched ]]; then
        patch -d "$src" -p1 --forward <"$here/patches/qtbase-outline-metrics.patch" >/dev/null
        touch "$src/.snip-patched"
    fi
    # Windows only: no OpenGL, ICU, D-Bus or OpenSSL; no tablet input (Debian's source leaves
    # out the wintab headers that the Windows plugin would need for it).
    if [[ ! -f $build/Makefile ]]; then
        (cd "$build" && MAKEFLAGS=-j$jobs "$src/configure" -xplatform win32-g++ \
            -device-option CROSS_COMPILE=$host- -prefix "$prefix/qt" -release -shared \
            -opensource -confirm-license -nomake examples -nomake tests -no-compile-examples \
            -no-opengl -no-icu -no-dbus -no-openssl -no-vulkan -no-direct2d -no-angle \
            -no-feature-sql -no-feature-network -no-feature-tabletevent \
            -no-feature-concurrent -no-feature-xml \
            -qt-zlib -qt-libpng -qt-libjpeg -qt-pcre -qt-harfbuzz -qt-freetype \
            -no-sql-sqlite -no-sql-odbc -no-sql-psql -no-sql-mysql)
        make -C "$build" -j"$jobs" sub-src-qmake_all
    fi
    # Only what the program and its tests use: Core, Gui, Widgets, Test, WinMain, the platform
    # plugins and the styles; the host tools moc, rcc and uic. (Pictures are read by libvips.)
    local modules=(sub-corelib sub-gui sub-widgets sub-testlib sub-winmain sub-platformsupport
                   sub-platformheaders sub-moc sub-rcc sub-uic)
    local plugins=(sub-platforms sub-styles)
    make -C "$build/src" -j"$jobs" "${modules[@]}"
    make -C "$build/src/plugins" -j"$jobs" "${plugins[@]}"
    make -C "$build/src" "${modules[@]/%/-install_subtargets}" >/dev/null
    make -C "$build/src/plugins" "${plugins[@]/%/-install_subtargets}" >/dev/null
    # qmake and the mkspecs: Qt's CMake files insist that they are there.
    make -C "$build" sub-qmake-qmake-aux-pro-install_subtargets install_mkspecs >/dev/null
    install -D -m644 "$src/LICENSE.LGPL3" "$prefix/licences/Qt-LGPL-3.txt"
    mark_done qt
}

# A CMake project configured for Windows against this prefix.
cmake_windows() {
    cmake -G Ninja -DCMAKE_TOOLCHAIN_FILE="$here/toolchain.cmake" \
        -DSNIP_WINDOWS_PREFIX="$prefix" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_INSTALL_PREFIX="$prefix" "$@"
}

build_zlib() {
    done_mark zlib && return
    step "zlib (static, for curl's content decoding)"
    debian_source zlib
    rm -rf "$work/zlib-build"
    cmake_windows -S "$work/zlib" -B "$work/zlib-build" >/dev/null
    cmake --build "$work/zlib-build" --target zlibstatic
    install -D -m644 "$work/zlib-build/libzlibstatic.a" "$prefix/lib/libz.a"
    install -D -m644 "$work/zlib-build/zconf.h" "$prefix/include/zconf.h"
    install -D -m644 "$work/zlib/zlib.h" "$prefix/include/zlib.h"
    mark_done zlib
}

build_curl() {
    done_mark curl && return
    step "curl (static, Schannel)"
    debian_source curl
    rm -rf "$work/curl-build"
    cmake_windows -S "$work/curl" -B "$work/curl-build" \
        -DBUILD_SHARED_LIBS=OFF -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF \
        -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_USE_LIBSSH2=OFF \
        -DCURL_USE_LIBPSL=OFF -DUSE_LIBIDN2=OFF -DUSE_NGHTTP2=OFF -DCURL_BROTLI=OFF \
        -DCURL_ZSTD=OFF -DCURL_ZLIB=ON -DZLIB_ROOT="$prefix" -DCURL_DISABLE_LDAP=ON \
        -DENABLE_MANUAL=OFF -DENABLE_UNICODE=ON >/dev/null
    cmake --build "$work/curl-build"
    cmake --install "$work/curl-build" >/dev/null
    install -D -m644 "$work/curl/COPYING" "$prefix/licences/curl.txt"
    mark_done curl
}

build_libdeflate() {
    done_mark libdeflate && return
    step "libdeflate (static)"
    debian_source libdeflate
    local src=$work/libdeflate objects=$work/libdeflate-build
    rm -rf "$objects" && mkdir -p "$objects"
    local file
    for file in "$src"/lib/*.c "$src"/lib/x86/*.c; do
        $host-gcc -O2 -fomit-frame-pointer -std=c99 -I"$src" -c "$file" \
            -o "$objects/$(basename "$(dirname "$file")")_$(basename "$file" .c).o"
    done
    mkdir -p "$prefix/lib/pkgconfig" "$prefix/include"
    rm -f "$prefix/lib/libdeflate.a"
    $host-ar rcs "$prefix/lib/libdeflate.a" "$objects"/*.o
    install -m644 "$src/libdeflate.h" "$prefix/include/libdeflate.h"
    local version
    version=$(sed -n 's/^#define LIBDEFLATE_VERSION_STRING[^"]*"\(.*\)"/\1/p' "$src/libdeflate.h")
    cat >"$prefix/lib/pkgconfig/libdeflate.pc" <<PC
prefix=\${pcfiledir}/../..
includedir=\${prefix}/include
libdir=\${prefix}/lib

Name: libdeflate
Description: Fast implementation of DEFLATE, zlib, and gzip
Version: $version
Libs: -L\${libdir} -ldeflate
Cflags: -I\${includedir}
PC
    install -D -m644 "$src/COPYING" "$prefix/licences/libdeflate.txt"
    mark_done libdeflate
}

# libvips as the npm registry ships it for Windows: one DLL (glib and the image libraries
# inside), its import library, and the headers of the same build.
build_vips() {
    done_mark vips && return
    step "libvips (npm @img/sharp-libvips-win32-x64@$VIPS_NPM_VERSION)"
    local fetch=$work/vips-npm
    rm -rf "$fetch" && mkdir -p "$fetch"
    (cd "$fetch" && npm pack --silent "@img/sharp-libvips-win32-x64@$VIPS_NPM_VERSION" \
        "@img/sharp-libvips-dev@$VIPS_NPM_VERSION" >/dev/null)
    mkdir -p "$fetch/dll" "$fetch/dev"
    tar xzf "$fetch"/img-sharp-libvips-win32-x64-*.tgz -C "$fetch/dll"
    tar xzf "$fetch"/img-sharp-libvips-dev-*.tgz -C "$fetch/dev"
    local vips
    vips=$(sed -n 's/.*"vips": "\([0-9.]*\)".*/\1/p' "$fetch/dll/package/versions.json")
    rm -rf "$prefix/vips" && mkdir -p "$prefix/vips/bin" "$prefix/vips/lib"
    cp -r "$fetch/dev/package/include" "$prefix/vips/include"
    cp "$fetch/dll/package/lib/libvips-42.dll" "$prefix/vips/bin/"
    # A MinGW import library made from the DLL's own export table (the MSVC one that comes with
    # it lacks the thunks of some functions).
    {
        echo "LIBRARY libvips-42.dll"
        echo "EXPORTS"
        $host-objdump -p "$prefix/vips/bin/libvips-42.dll" |
            sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/s/^\s*\[ *[0-9]*\] \(.*\)/\1/p'
    } >"$fetch/libvips.def"
    $host-dlltool -d "$fetch/libvips.def" -l "$prefix/vips/lib/libvips.dll.a" -D libvips-42.dll
    cp -r "$fetch/dll/package/lib/glib-2.0" "$prefix/vips/lib/"
    mkdir -p "$prefix/lib/pkgconfig"
    cat >"$prefix/lib/pkgconfig/vips.pc" <<PC
prefix=\${pcfiledir}/../../vips
includedir=\${prefix}/include
libdir=\${prefix}/lib

Name: vips
Description: Image processing library (libvips-42.dll of sharp-libvips)
Version: $vips
Libs: -L\${libdir} -lvips
Cflags: -I\${includedir} -I\${includedir}/glib-2.0 -I\${libdir}/glib-2.0/include
PC
    mkdir -p "$prefix/licences"
    cp "$fetch/dll/package/README.md" "$prefix/licences/libvips-README.md"
    cp "$fetch/dll/package/versions.json" "$prefix/licences/libvips-versions.json"
    echo "libvips $vips (npm @img/sharp-libvips-win32-x64@$VIPS_NPM_VERSION)" >>"$prefix/versions.txt"
    mark_done vips
}

# The tests' in-process HTTPS service: OpenSSL (static) and cpp-httplib's single header.
build_test_service_libraries() {
    done_mark openssl && return
    step "OpenSSL and cpp-httplib (the tests' HTTPS service only; snip_app uses Schannel)"
    debian_source openssl
    debian_source cpp-httplib
    (cd "$work/openssl" &&
        ./Configure mingw64 --cross-compile-prefix=$host- --prefix="$prefix/openssl" \
            --libdir=lib no-shared no-tests no-module no-engine \
            >/dev/null &&
        make -j"$jobs" build_libs >/dev/null &&
        make install_dev >/dev/null)
    install -D -m644 "$work/cpp-httplib/httplib.h" "$prefix/include/httplib.h"
    mark_done openssl
}

# Header-only and test libraries: nlohmann-json from Debian's package, GoogleTest from its
# Debian source (/usr/src/googletest), built for Windows.
build_headers_and_gtest() {
    done_mark gtest && return
    step "nlohmann-json headers, GoogleTest"
    rm -rf "$prefix/include/nlohmann" "$prefix/share/cmake/nlohmann_json"
    mkdir -p "$prefix/include" "$prefix/share/cmake"
    cp -r /usr/include/nlohmann "$prefix/include/"
    cp -r /usr/share/cmake/nlohmann_json "$prefix/share/cmake/"
    install -D -m644 /usr/share/doc/nlohmann-json3-dev/copyright "$prefix/licences/nlohmann-json.txt"
    rm -rf "$work/gtest-build"
    cmake_windows -S /usr/src/googletest -B "$work/gtest-build" -DBUILD_GMOCK=ON \
        -Dgtest_disable_pthreads=OFF >/dev/null
    cmake --build "$work/gtest-build"
    cmake --install "$work/gtest-build" >/dev/null
    mark_done gtest
}

parts=("${@:2}")
if ((${#parts[@]} == 0)); then parts=(zlib curl libdeflate vips gtest openssl qt); fi
for part in "${parts[@]}"; do
    case $part in
        zlib) build_zlib ;;
        curl) build_curl ;;
        libdeflate) build_libdeflate ;;
        vips) build_vips ;;
        gtest) build_headers_and_gtest ;;
        openssl) build_test_service_libraries ;;
        qt) build_qt ;;
        *) echo "prefix.sh: no part $part" >&2; exit 2 ;;
    esac
done
