#!/usr/bin/env bash
# Stages the Windows build as a portable folder and ships it twice: a zip of that folder and a
# per-user NSIS installer.
#
#   bash scripts/windows/package.sh BUILD_DIR PREFIX VERSION DIST_DIR
#
# Makes DIST_DIR/snip_app-VERSION-windows-x64.zip and DIST_DIR/snip_app-VERSION-windows-x64-setup.exe.
# Every DLL that the program or a bundled DLL imports must be bundled or be part of Windows;
# anything else stops the script, naming the DLL.
set -euo pipefail

build=$1 prefix=$2 version=$3 dist=$4
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
name=snip_app-$version-windows-x64
stage=$dist/$name
host=x86_64-w64-mingw32
gcc_runtime=/usr/lib/gcc/$host/12-posix

rm -rf "$stage" && mkdir -p "$stage/licences"
install -m755 "$build/src/app/snip_app.exe" "$stage/"
$host-strip "$stage/snip_app.exe"

# Qt: the three modules, the Windows platform plugin, the native style.
for dll in Qt5Core Qt5Gui Qt5Widgets; do cp "$prefix/qt/bin/$dll.dll" "$stage/"; done
mkdir -p "$stage/platforms" "$stage/styles"
cp "$prefix/qt/plugins/platforms/qwindows.dll" "$stage/platforms/"
cp "$prefix/qt/plugins/styles/qwindowsvistastyle.dll" "$stage/styles/"
# libvips, and the compiler's runtime (C++ library, unwinder, threads).
cp "$prefix/vips/bin/libvips-42.dll" "$stage/"
cp "$gcc_runtime/libstdc++-6.dll" "$gcc_runtime/libgcc_s_seh-1.dll" "/usr/$host/lib/libwinpthread-1.dll" \
    "$stage/"

# What Windows itself brings: a DLL imported by name from this list need not be bundled.
system_dll() {
    case ${1,,} in
        kernel32.dll | user32.dll | gdi32.dll | advapi32.dll | shell32.dll | ole32.dll | \
            oleaut32.dll | comdlg32.dll | crypt32.dll | ws2_32.dll | secur32.dll | bcrypt.dll | \
            bcryptprimitives.dll | imm32.dll | winmm.dll | version.dll | netapi32.dll | \
            userenv.dll | uxtheme.dll | dwmapi.dll | shlwapi.dll | mpr.dll | wtsapi32.dll | \
            setupapi.dll | msvcrt.dll | ntdll.dll | dnsapi.dll | iphlpapi.dll | wldap32.dll | \
            normaliz.dll | rpcrt4.dll | comctl32.dll | d3d9.dll | dwrite.dll | d2d1.dll | \
            usp10.dll | opengl32.dll | msimg32.dll | winspool.drv | cfgmgr32.dll | d3d11.dll | \
            dxgi.dll | winhttp.dll | \
            api-ms-win-*.dll) return 0 ;;
    esac
    return 1
}
missing=()
while IFS= read -r -d '' binary; do
    while read -r dll; do
        if ! system_dll "$dll" && [[ ! -f $stage/$dll ]]; then missing+=("$dll (for ${binary#"$stage"/})"); fi
    done < <($host-objdump -p "$binary" | sed -n 's/^\s*DLL Name: //p')
done < <(find "$stage" \( -name '*.exe' -o -name '*.dll' \) -print0)
if ((${#missing[@]})); then
    printf 'package.sh: not bundled and not part of Windows: %s\n' "${missing[@]}" >&2
    exit 1
fi

# Licence texts of everything bundled.
cp "$prefix/qt/LICENSE.LGPL3" "$stage/licences/Qt-LGPL-3.txt" 2>/dev/null ||
    cp /usr/share/common-licenses/LGPL-3 "$stage/licences/Qt-LGPL-3.txt"
cp /usr/share/common-licenses/GPL-3 "$stage/licences/GPL-3.txt"
cp /usr/share/common-licenses/LGPL-2.1 "$stage/licences/LGPL-2.1.txt"
cp "$prefix/licences/"* "$stage/licences/"
cp /usr/share/doc/gcc-mingw-w64-base/copyright "$stage/licences/gcc-runtime.txt"
cp /usr/share/doc/mingw-w64-common/copyright "$stage/licences/mingw-w64-winpthreads.txt" 2>/dev/null ||
    true
cat >"$stage/licences/README.txt" <<TEXT
Bundled with snip_app $version:
- Qt 5.15 (Core, Gui, Widgets and plugins): LGPL 3 (Qt-LGPL-3.txt, GPL-3.txt)
- libvips and the libraries inside libvips-42.dll (glib, libpng, mozjpeg and others, see
  libvips-versions.json): LGPL 2.1 or later (LGPL-2.1.txt) and their own licences
- curl (linked in): curl.txt; libdeflate (linked in): libdeflate.txt; nlohmann-json: nlohmann-json.txt
- the GCC runtime (libstdc++, libgcc): GPL 3 with the GCC Runtime Library Exception (gcc-runtime.txt)
- winpthreads: mingw-w64-winpthreads.txt
TEXT

# The portable zip: the folder itself.
rm -f "$dist/$name.zip"
(cd "$dist" && zip -qr9 "$name.zip" "$name")

# The installer installs exactly the staged files and its uninstaller removes exactly those.
files=$dist/$name-files.nsh
: >"$files"
(cd "$stage" && find . -type f | sort) | while read -r file; do
    file=${file#./}
    dir=$(dirname "$file")
    if [[ $dir == . ]]; then dir=""; else dir="\\${dir//\//\\}"; fi
    echo "SetOutPath \"\$INSTDIR$dir\"" >>"$files"
    echo "File \"$stage/$file\"" >>"$files"
done
removal=$dist/$name-removal.nsh
: >"$removal"
(cd "$stage" && find . -type f | sort) | while read -r file; do
    file=${file#./}
    echo "Delete \"\$INSTDIR\\${file//\//\\}\"" >>"$removal"
done
(cd "$stage" && find . -mindepth 1 -type d | sort -r) | while read -r dir; do
    dir=${dir#./}
    echo "RMDir \"\$INSTDIR\\${dir//\//\\}\"" >>"$removal"
done

display_name=$(sed -n 's/^SNIP_SITE_DISPLAY_NAME:STRING=//p' "$build/CMakeCache.txt")
makensis -V2 -INPUTCHARSET UTF8 -DVERSION="$version" -DDISPLAY_NAME="${display_name:-snip_app}" \
    -DFILES="$files" -DREMOVAL="$removal" -DOUTFILE="$dist/$name-setup.exe" \
    "$here/installer.nsi"
rm -f "$files" "$removal"
echo "Windows build shipped: $dist/$name.zip, $dist/$name-setup.exe"
