#!/usr/bin/env bash
# Installs what is missing, compiles the Windows-only sources with a cross compiler (no Windows
# Qt here), then builds and runs the whole test suite three times over:
#   1. a release build with warnings as errors, and the Debian packages, checked as Debian checks
#      packages (scripts/check_packages.sh),
#   2. a debug build under AddressSanitizer + UndefinedBehaviorSanitizer,
#   3. the service and window suites (with the concurrency stress tests) and the snip launcher
#      under ThreadSanitizer,
#   4. the fuzz targets (clang, libFuzzer + ASan + UBSan), each for a short fixed time over its
#      corpus, failing on any crash, leak, sanitizer report or time-out,
#   5. when the Windows cross prefix is in the cache (scripts/build_windows.sh fills it): the
#      Windows build, shipped and run under Wine (scripts/windows/test_windows.sh); otherwise
#      one line says the stage was skipped.
# Tests that need a display start their own private X server; nothing else is needed.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
out=${SNIP_TEST_BUILD_DIR:-$root/build-tests}
jobs=$(nproc)

bash "$root/scripts/setup.sh"

export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$(mktemp -d)}
chmod 700 "$XDG_RUNTIME_DIR"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export LSAN_OPTIONS="suppressions=$root/tests/sanitizer/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$root/tests/sanitizer/tsan.supp"

build() {
    local dir=$1
    shift
    cmake -S "$root" -B "$dir" -G Ninja -DSNIP_WERROR=ON "$@" >/dev/null
    cmake --build "$dir" -j"$jobs" "${BUILD_TARGETS[@]}"
}

run_ctest() {
    local dir=$1
    shift
    ctest --test-dir "$dir" -j2 --output-on-failure --timeout 600 "$@"
}

echo "== Windows-only sources, MinGW-w64 cross compiler =="
bash "$root/scripts/check_windows_sources.sh"

echo "== release build, warnings as errors =="
BUILD_TARGETS=()
build "$out/release" -DCMAKE_BUILD_TYPE=RelWithDebInfo
run_ctest "$out/release"

echo "== Debian packages: built, then checked with lintian, the desktop and AppStream validators =="
SNIP_PACKAGE_BUILD_DIR="$out/packages" SNIP_PACKAGE_DIST="$out/packages/dist" \
    bash "$root/scripts/build_packages.sh"
bash "$root/scripts/check_packages.sh" "$out/packages/dist"

echo "== AddressSanitizer + UndefinedBehaviorSanitizer =="
build "$out/asan" -DCMAKE_BUILD_TYPE=Debug -DSNIP_SANITIZE=address
run_ctest "$out/asan"

echo "== ThreadSanitizer: the HTTP session, the UI bridge and the flows over them, stress tests included, and the snip launcher =="
BUILD_TARGETS=(--target service_tests app_tests snip_launcher_tests)
build "$out/tsan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSNIP_SANITIZE=thread
run_ctest "$out/tsan" -L 'service|app|launcher'

fuzz_seconds=${SNIP_FUZZ_SECONDS:-45}
echo "== Fuzz targets: $fuzz_seconds s each over their corpora =="
fuzz_work=$(mktemp -d)
SNIP_FUZZ_BUILD_DIR="$out/fuzz" SNIP_FUZZ_WORK="$fuzz_work" \
    bash "$root/bench/run_fuzzers.sh" "$fuzz_seconds"
rm -rf "$fuzz_work"

echo "== Windows: cross-built with MinGW-w64, run under Wine =="
bash "$root/scripts/windows/test_windows.sh" "$out/release" "$out/windows-stage"
