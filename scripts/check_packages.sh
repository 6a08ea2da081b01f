#!/usr/bin/env bash
# Checks the Debian packages in a folder as Debian checks packages: lintian with no error and no
# warning, the desktop entry and the AppStream metadata validated, and each package unpacked
# into a scratch root (dpkg -x) to see that its files are where they belong and that the packaged
# program runs.
#
#   bash scripts/check_packages.sh FOLDER
set -euo pipefail

folder=${1:?usage: check_packages.sh FOLDER-WITH-THE-PACKAGES}
app_id=io.github.snipapp.SnipApp
failures=0
fail() {
    echo "check_packages: $*" >&2
    failures=$((failures + 1))
}

only_deb() {
    local found=("$folder"/"$1"_*_amd64.deb)
    if ((${#found[@]} != 1)) || [[ ! -f ${found[0]} ]]; then
        echo "check_packages: expected exactly one $1 package in $folder" >&2
        exit 1
    fi
    echo "${found[0]}"
}
app_deb=$(only_deb snip-app)
sandbox_deb=$(only_deb snip-sandbox)
version=$(dpkg-deb -f "$app_deb" Version)

echo "lintian:"
# As root lintian says so on standard error; the tags go to standard output.
if ! lintian --fail-on error,warning --display-info "$app_deb" "$sandbox_deb" 2>/dev/null; then
    fail "lintian reported errors or warnings"
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# Every file a package holds, exactly: a stray file, or one in the wrong place, shows here.
expect_files() {
    local deb=$1 name=$2
    shift 2
    dpkg -x "$deb" "$scratch/$name"
    local listed expected
    listed=$(cd "$scratch/$name" && find . -type f -o -type l | sed 's|^\.||' | sort)
    expected=$(printf '%s\n' "$@" | sort)
    if [[ $listed != "$expected" ]]; then
        fail "$name holds other files than expected:"
        diff <(echo "$expected") <(echo "$listed") >&2 || true
    fi
}
expect_files "$app_deb" app \
    /usr/bin/snip_app \
    /usr/share/applications/$app_id.desktop \
    /usr/share/icons/hicolor/scalable/apps/$app_id.svg \
    /usr/share/icons/hicolor/48x48/apps/$app_id.png \
    /usr/share/icons/hicolor/128x128/apps/$app_id.png \
    /usr/share/icons/hicolor/256x256/apps/$app_id.png \
    /usr/share/metainfo/$app_id.metainfo.xml \
    /usr/share/man/man1/snip_app.1.gz \
    /usr/share/doc/snip-app/copyright \
    /usr/share/doc/snip-app/changelog.gz
expect_files "$sandbox_deb" sandbox \
    /usr/bin/snip_sandbox \
    /usr/lib/systemd/user/snip-sandbox.service \
    /usr/share/man/man1/snip_sandbox.1.gz \
    /usr/share/doc/snip-sandbox/copyright \
    /usr/share/doc/snip-sandbox/changelog.gz

echo "desktop-file-validate, appstreamcli validate:"
desktop-file-validate "$scratch/app/usr/share/applications/$app_id.desktop" ||
    fail "the desktop entry is not valid"
appstreamcli validate --no-net --explain "$scratch/app/usr/share/metainfo/$app_id.metainfo.xml" ||
    fail "the AppStream metadata is not valid"

for size in 48 128 256; do
    png=$scratch/app/usr/share/icons/hicolor/${size}x$size/apps/$app_id.png
    if [[ $(file -b "$png") != "PNG image data, $size x $size,"* ]]; then
        fail "the ${size}px icon is not a $size x $size PNG: $(file -b "$png")"
    fi
done

# The libraries' packages come from dpkg-shlibdeps; what no library names, by hand.
app_depends=$(dpkg-deb -f "$app_deb" Depends)
sandbox_depends=$(dpkg-deb -f "$sandbox_deb" Depends)
for need in libqt5widgets5 libcurl4 libvips42; do
    [[ $app_depends == *"$need"* ]] || fail "snip-app does not depend on $need: $app_depends"
done
for need in tesseract-ocr-vie pandoc libtesseract5 libpoppler-cpp0v5; do
    [[ $sandbox_depends == *"$need"* ]] ||
        fail "snip-sandbox does not depend on $need: $sandbox_depends"
done

# The packaged program: its version is the package's, and --help lists the quick snip.
answer=$("$scratch/app/usr/bin/snip_app" --version | head -n 1)
[[ $answer == "snip_app $version" ]] || fail "snip_app --version says '$answer', the package $version"
"$scratch/app/usr/bin/snip_app" --help | grep -q -- '--snip' || fail "snip_app --help lists no --snip"
"$scratch/sandbox/usr/bin/snip_sandbox" --help | grep -q -- '--state' ||
    fail "snip_sandbox --help lists no --state"
grep -q '^ExecStart=/usr/bin/snip_sandbox --host 127.0.0.1 ' \
    "$scratch/sandbox/usr/lib/systemd/user/snip-sandbox.service" ||
    fail "the user unit does not run /usr/bin/snip_sandbox on 127.0.0.1"

if ((failures)); then
    echo "check_packages: $failures check(s) failed" >&2
    exit 1
fi
echo "check_packages: $(basename "$app_deb") and $(basename "$sandbox_deb") pass"
