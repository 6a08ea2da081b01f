#!/usr/bin/env bash
# Installs every Debian package that building, running and testing the program needs.
# Idempotent: when everything is present it only checks and returns.
#   --windows   also what the Windows build needs (scripts/build_windows.sh): Wine, NSIS, the
#               tools that unpack Debian's source packages, and a deb-src entry for them.
set -euo pipefail

windows=false
if [[ ${1:-} == --windows ]]; then windows=true; fi

PACKAGES=(
    # build
    cmake ninja-build g++ pkg-config
    qtbase5-dev libcurl4-openssl-dev libssl-dev nlohmann-json3-dev
    libvips-dev libdeflate-dev qtkeychain-qt5-dev libx11-dev libxext-dev libxtst-dev
    # snip_sandbox, the local stand-in of the web service
    libcpp-httplib-dev libtesseract-dev tesseract-ocr-vie tesseract-ocr-eng libpoppler-cpp-dev
    pandoc
    # tests
    libgtest-dev openssl libzip-dev
    xvfb xauth xdotool xcompmgr x11-utils xclip xserver-xephyr
    dbus dbus-x11 gnome-keyring python3-dbus at-spi2-core python3-pyatspi python3-gi
    fonts-dejavu-core fonts-noto-color-emoji
    # the fuzz targets: clang, with libFuzzer and the sanitizers' runtimes
    clang-14 libclang-rt-14-dev
    # the Windows-only sources, compiled with a cross compiler (scripts/check_windows_sources.sh)
    g++-mingw-w64-x86-64-posix
    # benchmarks
    python3-pil python3-tk adwaita-icon-theme hyperfine time lomiri-wallpapers-16.04
)

if $windows; then
    PACKAGES+=(
        # cross prefix: sources from Debian (apt-get source) and the npm registry
        dpkg-dev perl make
        # run the Windows build and its tests here; pack the installer
        wine64 nsis zip ccache
        # the Wine run reads the window from the screen; Symbola stands in for Windows's
        # emoji font, which Wine lacks
        tesseract-ocr fonts-symbola
    )
fi

SUDO=""
if [[ $(id -u) -ne 0 ]]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive

# Debian's source packages: Qt, curl, libdeflate, zlib and OpenSSL are cross-built from them.
sources_entry=/etc/apt/sources.list.d/snip-debian-src.sources
if $windows && ! apt-cache showsrc qtbase-opensource-src 2>/dev/null | grep -q '^Version'; then
    echo "Adding Debian's source packages to apt ($sources_entry)"
    $SUDO tee "$sources_entry" >/dev/null <<'SOURCES'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
    $SUDO apt-get update -qq
fi

missing=()
# npm comes with Node.js where that is installed from elsewhere; Debian's own otherwise.
if $windows && ! command -v npm >/dev/null; then missing+=(npm); fi
for p in "${PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

if ((${#missing[@]})); then
    echo "Installing: ${missing[*]}"
    $SUDO apt-get update -qq
    $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
