#!/usr/bin/env bash
# Builds the Debian packages snip-app and snip-sandbox (CPack) and copies them to dist/.
#
#   bash scripts/build_packages.sh [CMAKE SETTING...]
#
# The packages are built for the real service (SNIP_SERVICE_URL in CMakeLists.txt) and trust no
# extra CA, unless a setting says otherwise, e.g. -DSNIP_SERVICE_URL=https://ocr.example.org, or
# -DSNIP_BASE_URL=https://127.0.0.1:8443 -DSNIP_EXTRA_CA_FILE=/path/to/ca.pem for a sandbox.
# Environment: SNIP_PACKAGE_BUILD_DIR (build/packages), SNIP_PACKAGE_DIST (dist).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${SNIP_PACKAGE_BUILD_DIR:-$root/build/packages}
dist=${SNIP_PACKAGE_DIST:-$root/dist}

bash "$root/scripts/setup.sh"

# Debian's hardening flags, all of them (immediate binding too), as dpkg-buildpackage would give
# them from the source's root; without -g, since the packaged binaries are stripped and no debug
# symbols package is made.
flags() {
    (cd "$root" && DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get "$1") |
        sed 's/\(^\| \)-g\( \|$\)/ /'
}
cxx_flags="$(flags CPPFLAGS) $(flags CXXFLAGS)"
ld_flags=$(flags LDFLAGS)
launcher=()
if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSNIP_WERROR=ON \
    -DSNIP_PACKAGING=ON -DSNIP_BUILD_TESTS=OFF -DSNIP_BUILD_SANDBOX=ON -DSNIP_EXTRA_CA_FILE= \
    -DCMAKE_CXX_FLAGS="$cxx_flags" -DCMAKE_EXE_LINKER_FLAGS="$ld_flags" "${launcher[@]}" \
    "$@" >/dev/null
cmake --build "$build" -j"$(nproc)"
rm -f "$build"/*.deb
(cd "$build" && cpack -G DEB >/dev/null)

mkdir -p "$dist"
for deb in "$build"/*.deb; do
    cp "$deb" "$dist/"
    echo "$dist/$(basename "$deb")"
done
