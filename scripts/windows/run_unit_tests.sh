#!/usr/bin/env bash
# Runs the unit tests of the Windows build (the base, local and service layers) under Wine, in a
# Wine prefix made for this run alone, with an X server of its own; both go at the end, however
# the run ends.
#
#   bash scripts/windows/run_unit_tests.sh BUILD_DIR PREFIX [WINE_DLLS] [GTEST ARGUMENT...]
#
# BUILD_DIR is a Windows build with SNIP_BUILD_TESTS=ON (its windows_unit_tests.txt lists the
# test programs), PREFIX the cross prefix it was built against (its Qt and libvips DLLs are
# used). WINE_DLLS, a folder, holds the DLLs that only Wine needs, built already (the
# bcryptprimitives.dll of scripts/windows/wine/); without it they are built for this run.
# Arguments after these go to every test program, e.g. --gtest_filter=LoginFile*.
# Exits non-zero when any program fails or runs longer than SNIP_WINE_TEST_TIMEOUT seconds
# (900). Environment: SNIP_WINE (/usr/lib/wine/wine64).
set -euo pipefail

if (($# < 2)); then
    echo "usage: $0 BUILD_DIR PREFIX [WINE_DLLS] [GTEST ARGUMENT...]" >&2
    exit 2
fi
build=$(cd "$1" && pwd)
prefix=$(cd "$2" && pwd)
shift 2
wine_dlls=
if (($# > 0)) && [[ -d $1 ]]; then
    wine_dlls=$(cd "$1" && pwd)
    shift
fi
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
wine=${SNIP_WINE:-/usr/lib/wine/wine64}
wineserver=$(dirname "$wine")/wineserver
timeout=${SNIP_WINE_TEST_TIMEOUT:-900}
host=x86_64-w64-mingw32

list=$build/windows_unit_tests.txt
if [[ ! -f $list ]]; then
    echo "run_unit_tests: $list not found (configure with -DSNIP_BUILD_TESTS=ON)" >&2
    exit 2
fi
mapfile -t programs < <(grep -v '^$' "$list" || true)
if ((${#programs[@]} == 0)); then
    echo "run_unit_tests: $list names no test program" >&2
    exit 2
fi
for program in "${programs[@]}"; do
    if [[ ! -f $program ]]; then
        echo "run_unit_tests: $program is not built" >&2
        exit 2
    fi
done

work=$(mktemp -d -t snip-wine-tests-XXXXXX)
xvfb_pid=
cleanup() {
    if [[ -d $work/prefix ]]; then
        WINEPREFIX=$work/prefix "$wineserver" -k 2>/dev/null || true
        WINEPREFIX=$work/prefix "$wineserver" -w 2>/dev/null || true
    fi
    if [[ -n $xvfb_pid ]]; then
        kill "$xvfb_pid" 2>/dev/null || true
        wait "$xvfb_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Wine 8 lacks bcryptprimitives.dll!ProcessPrng, which libvips-42.dll imports.
if [[ -z $wine_dlls ]]; then
    wine_dlls=$work/dlls
    mkdir -p "$wine_dlls"
    "$host-gcc-posix" -O2 -shared -o "$wine_dlls/bcryptprimitives.dll" \
        "$here/wine/bcryptprimitives.c" -ladvapi32
fi

# The X server: Wine's start-up and its desktop window want one, the tests none of its own.
Xvfb -displayfd 3 -nolisten tcp -screen 0 640x480x24 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 300); do
    [[ -s $work/display ]] && break
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.1
done
display=$(tr -d '\n' <"$work/display")
if [[ -z $display ]]; then
    echo "run_unit_tests: Xvfb did not start:" >&2
    cat "$work/xvfb.log" >&2
    exit 1
fi
export DISPLAY=:$display

export WINEPREFIX=$work/prefix WINEARCH=win64 WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;bcryptprimitives=n,b"
windows_path() { printf 'Z:%s' "${1//\//\\}"; }
dll_folders=("$wine_dlls" "$prefix/qt/bin" "$prefix/vips/bin" "/usr/lib/gcc/$host/12-posix"
    "/usr/$host/lib")
WINEPATH=
for folder in "${dll_folders[@]}"; do WINEPATH+="${WINEPATH:+;}$(windows_path "$folder")"; done
export WINEPATH

now() { date +%s.%N; }
seconds_since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.1f", b - a }'; }

started=$(now)
"$wine" wineboot -i >"$work/wineboot.log" 2>&1 || {
    echo "run_unit_tests: wineboot failed:" >&2
    cat "$work/wineboot.log" >&2
    exit 1
}
"$wineserver" -w
echo "Wine prefix ready in $(seconds_since "$started") s"

failed=()
for program in "${programs[@]}"; do
    name=$(basename "$program" .exe)
    echo "== $name"
    program_started=$(now)
    status=0
    (cd "$(dirname "$program")" &&
        timeout --kill-after=10 "$timeout" "$wine" "$program" --gtest_brief=1 "$@") || status=$?
    echo "== $name: exit $status in $(seconds_since "$program_started") s"
    ((status == 0)) || failed+=("$name (exit $status)")
done

echo "Whole run under Wine: $(seconds_since "$started") s"
if ((${#failed[@]})); then
    printf 'run_unit_tests: FAILED: %s\n' "${failed[@]}" >&2
    exit 1
fi
echo "run_unit_tests: all ${#programs[@]} test programs passed"
