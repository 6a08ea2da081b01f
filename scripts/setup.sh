#!/usr/bin/env bash
# Installs every Debian package that building, running and testing the program needs.
# Idempotent: when everything is present it only checks and returns.
set -euo pipefail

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
    xvfb xauth xdotool xcompmgr x11-utils xclip
    dbus dbus-x11 gnome-keyring python3-dbus at-spi2-core python3-pyatspi python3-gi
    fonts-dejavu-core fonts-noto-color-emoji
    # the fuzz targets: clang, with libFuzzer and the sanitizers' runtimes
    clang-14 libclang-rt-14-dev
    # the Windows-only sources, compiled with a cross compiler (scripts/check_windows_sources.sh)
    g++-mingw-w64-x86-64-posix
    # benchmarks
    python3-pil python3-tk adwaita-icon-theme hyperfine time lomiri-wallpapers-16.04
)

missing=()
for p in "${PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

if ((${#missing[@]})); then
    echo "Installing: ${missing[*]}"
    SUDO=""
    if [[ $(id -u) -ne 0 ]]; then SUDO="sudo"; fi
    export DEBIAN_FRONTEND=noninteractive
    $SUDO apt-get update -qq
    $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
