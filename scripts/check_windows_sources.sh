#!/usr/bin/env bash
# Compiles every Windows-only source file (src/**/*_windows.cpp) with the MinGW-w64 cross
# compiler and the project's warning flags, warnings as errors, so that code no Linux build
# compiles is at least compiled. A file that reaches a Qt header, directly or through the
# project's own headers, is listed as skipped: there is no Windows Qt here to compile it against.
# Exits non-zero, naming the files, when any file fails.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
compiler=${SNIP_MINGW_CXX:-x86_64-w64-mingw32-g++-posix}
# curl's headers are the same on every platform: the build machine's are used, from a folder of
# their own so that no other header of the build machine is seen.
headers=$(mktemp -d)
ln -s /usr/include/x86_64-linux-gnu/curl "$headers/curl"
flags=(-std=c++17 -Wall -Wextra -Wpedantic -Werror -I "$root/src" -I "$headers")

if ! command -v "$compiler" >/dev/null; then
    echo "check_windows_sources: $compiler not found (scripts/setup.sh installs it)" >&2
    exit 1
fi

# True when the file, or a project header it includes (followed through src/ and its own
# folder), includes <Q...>.
declare -A seen=()
reaches_qt() {
    local file=$1 header candidate
    [[ -n ${seen[$file]:-} ]] && return 1
    seen[$file]=1
    grep -qE '^\s*#\s*include\s*<Q' "$file" && return 0
    while read -r header; do
        for candidate in "$root/src/$header" "$(dirname "$file")/$header"; do
            [[ -f $candidate ]] && reaches_qt "$candidate" && return 0
        done
    done < <(sed -nE 's/^\s*#\s*include\s*"([^"]+)".*/\1/p' "$file")
    return 1
}

out=$(mktemp -d)
trap 'rm -rf "$out" "$headers"' EXIT

mapfile -t sources < <(cd "$root" && find src -name '*_windows.cpp' | sort)
if ((${#sources[@]} == 0)); then
    echo "check_windows_sources: no *_windows.cpp found under src/" >&2
    exit 1
fi

compiled=0
failed=()
for source in "${sources[@]}"; do
    seen=()
    if reaches_qt "$root/$source"; then
        echo "skipped (needs Qt): $source"
        continue
    fi
    if "$compiler" "${flags[@]}" -c "$root/$source" -o "$out/$(basename "$source" .cpp).o"; then
        echo "compiled: $source"
        compiled=$((compiled + 1))
    else
        failed+=("$source")
    fi
done

if ((${#failed[@]})); then
    echo "check_windows_sources: FAILED to compile for Windows: ${failed[*]}" >&2
    exit 1
fi
echo "check_windows_sources: $compiled Windows-only files compiled with $compiler"
