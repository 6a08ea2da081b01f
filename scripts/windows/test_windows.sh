#!/usr/bin/env bash
# The Windows stage of the test command: when the cross prefix is in the cache, builds
# snip_app.exe for a local snip_sandbox, ships it (zip and installer), and under Wine: the
# program used from the portable folder against the sandbox (wine_smoke.py), the installer's
# silent install and uninstall, and the cross-built unit tests of the base, local and service
# layers. Without the prefix it says so in one line and passes.
#
#   bash scripts/windows/test_windows.sh LINUX_BUILD_DIR OUT_DIR
#
# LINUX_BUILD_DIR holds the Linux build's snip_sandbox; OUT_DIR gets the Windows build.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
linux_build=$1
out=$2

if ! bash "$root/scripts/build_windows.sh" --prefix-ready; then
    echo "Windows stage skipped: the cross prefix is not in the cache (bash scripts/build_windows.sh fills it, about an hour)"
    exit 0
fi
prefix=$(bash "$root/scripts/build_windows.sh" --prefix-path)
bash "$root/scripts/setup.sh" --windows

port=24463  # below the ephemeral range: no other test's socket holds it
state=$out/sandbox-state
mkdir -p "$state"
chmod 700 "$state"
build=$out/windows
dist=$out/dist
started=$SECONDS

# By name: curl 7.88 with Schannel matches a certificate against the DNS names only, and the
# sandbox's certificate names localhost beside 127.0.0.1.
echo "-- snip_app.exe and the unit tests, built for the sandbox on localhost:$port"
SNIP_WINDOWS_BUILD_DIR=$build SNIP_WINDOWS_TESTS=ON SNIP_WINDOWS_DIST=$dist \
    SNIP_WINDOWS_EXTRA_CA="Z:$state/tls/ca.pem" \
    bash "$root/scripts/build_windows.sh" -DSNIP_BASE_URL="https://localhost:$port" \
    -DSNIP_BUILD_SANDBOX=OFF
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
name=snip_app-$version-windows-x64
echo "   built and shipped in $((SECONDS - started)) s"

# Wine's own DLLs that Windows has and Wine 8 lacks: for these runs only, never shipped.
wine_dlls=$out/wine-only
mkdir -p "$wine_dlls"
x86_64-w64-mingw32-gcc-posix -O2 -shared -o "$wine_dlls/bcryptprimitives.dll" \
    "$root/scripts/windows/wine/bcryptprimitives.c" -ladvapi32

echo "-- under Wine: the program from the portable folder against snip_sandbox"
rm -rf "$out/portable" && mkdir -p "$out/portable"
(cd "$out/portable" && unzip -q "$dist/$name.zip")
/usr/bin/python3 "$root/scripts/windows/wine_smoke.py" --app "$out/portable/$name/snip_app.exe" \
    --sandbox "$linux_build/sandbox/snip_sandbox" --state "$state" --port "$port" \
    --wine-dlls "$wine_dlls"

echo "-- under Wine: the installer, silent install and uninstall"
bash "$root/scripts/windows/check_installer.sh" "$dist/$name-setup.exe" "$dist/$name"

echo "-- under Wine: the unit tests of the base, local and service layers"
bash "$root/scripts/windows/run_unit_tests.sh" "$build" "$prefix" "$wine_dlls"
echo "Windows stage passed in $((SECONDS - started)) s"
