#!/usr/bin/env bash
# The installer under Wine, silently, as a user without administrator rights: it installs
# exactly the portable folder's files into the user's programs folder, adds the Start menu entry
# and the uninstall entry, and no Run value unless asked (/AUTOSTART, the finish page's box); its
# uninstaller removes all of them and leaves no folder behind.
#
#   bash scripts/windows/check_installer.sh SETUP.EXE PORTABLE_FOLDER
set -euo pipefail

setup=$1
portable=$2
work=$(mktemp -d)
export WINEPREFIX=$work/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
# Debian's wine64 package alone puts no wineserver on the PATH: the one beside the loader.
wineserver=$(command -v wineserver || echo "$(dirname "$wine")/wineserver")
cleanup() {
    "$wineserver" -k >/dev/null 2>&1 || true
    "$wineserver" -w >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "check_installer: $*" >&2
    exit 1
}

"$wine" wineboot -i >/dev/null 2>&1
user_dir=$(ls -d "$WINEPREFIX"/drive_c/users/*/ | grep -v /Public/ | head -1)
installed=$user_dir/AppData/Local/Programs/SnipApp
shortcut_dir=$user_dir/AppData/Roaming/Microsoft/Windows/Start\ Menu/Programs
key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\SnipApp'

"$wine" "$setup" /S
"$wineserver" -w
[[ -d $installed ]] || fail "nothing installed in $installed"
expected=$( (cd "$portable" && find . -type f | sort) )
actual=$( (cd "$installed" && find . -type f ! -name uninstall.exe | sort) )
if [[ $expected != "$actual" ]]; then
    diff <(echo "$expected") <(echo "$actual") >&2 || true
    fail "the installed files differ from the portable folder's"
fi
[[ -f $installed/uninstall.exe ]] || fail "no uninstaller"
ls "$shortcut_dir"/*.lnk >/dev/null 2>&1 || fail "no Start menu entry in $shortcut_dir"
"$wine" reg query "$key" /v UninstallString >/dev/null 2>&1 || fail "no uninstall entry $key"
echo "   installed $(echo "$actual" | wc -l) files, the Start menu entry and the uninstall entry"

run_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'
settings_key='HKCU\Software\snip_app\snip_app\start'
if "$wine" reg query "$run_key" /v snip_app >/dev/null 2>&1; then
    fail "the program starts with the system though nobody asked for it"
fi
"$wine" "$setup" /S /AUTOSTART
"$wineserver" -w
run_value=$("$wine" reg query "$run_key" /v snip_app 2>/dev/null | tr -d '\r' | sed -n 's/.*REG_SZ *//p')
[[ $run_value == '"C:\users\'*'\AppData\Local\Programs\SnipApp\snip_app.exe" --background' ]] ||
    fail "the Run value is '$run_value'"
setting=$("$wine" reg query "$settings_key" /v with_system 2>/dev/null | tr -d '\r' | sed -n 's/.*REG_SZ *//p')
[[ $setting == true ]] || fail "the program's setting is '$setting', not true"
echo "   /AUTOSTART: the Run value and the program's setting"

"$wine" "$installed/uninstall.exe" /S
"$wineserver" -w
[[ ! -e $installed ]] || fail "left behind: $(cd "$installed" && find . | head -5)"
if ls "$shortcut_dir"/*.lnk >/dev/null 2>&1; then fail "the Start menu entry is still there"; fi
if "$wine" reg query "$key" >/dev/null 2>&1; then fail "the uninstall entry is still there"; fi
if "$wine" reg query "$run_key" /v snip_app >/dev/null 2>&1; then
    fail "the Run value is still there"
fi
echo "   uninstalled: no file, folder, Start menu entry or registry entry left"
