#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, SNIP_FUZZ=ON) and runs each over its corpus.
#   bash bench/run_fuzzers.sh [SECONDS] [TARGET...]     default: 1200 s each, every target
# Environment:
#   SNIP_FUZZ_BUILD_DIR  build folder                  default: build/fuzz
#   SNIP_FUZZ_WORK       grown corpora, logs, crashes  default: BUILD_DIR/work (kept between runs)
#   SNIP_FUZZ_RUNS       stop a target after this many executions as well (default: no limit)
# One target at a time, under nice. Stops at the first target that finds a crash, a leak, a
# sanitizer report, a time-out (10 s per input) or more than 2 GiB of memory, and names the
# input that did it; such an input belongs in fuzz/corpus/TARGET/ as a regression case.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
seconds=${1:-1200}
shift || true
build=${SNIP_FUZZ_BUILD_DIR:-$root/build/fuzz}
work=${SNIP_FUZZ_WORK:-$build/work}

all_targets=(service_reply login_file result_cache plain_text snip_output picture sandbox_request)
targets=("$@")
if ((${#targets[@]} == 0)); then targets=("${all_targets[@]}"); fi

dictionary() {
    case $1 in
        service_reply | login_file | result_cache) echo "$root/fuzz/dict/json.dict" ;;
        picture) echo "$root/fuzz/dict/picture.dict" ;;
        sandbox_request) echo "$root/fuzz/dict/http.dict" ;;
        *) echo "" ;;
    esac
}

# md4c is compiled in from its source, with the sanitizers, rather than taken from Debian's library:
# the text from the service goes through it, and its own reads are checked too.
md4c_src=$(bash "$root/scripts/md4c_source.sh")
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 -DSNIP_MD4C_SOURCE_DIR="$md4c_src" \
    -DSNIP_FUZZ=ON -DSNIP_WERROR=ON -DSNIP_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target fuzz_targets

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export LSAN_OPTIONS="suppressions=$root/tests/sanitizer/lsan.supp:print_suppressions=0"

mkdir -p "$work"
printf '%-16s %12s %8s %8s %s\n' target executions cov ft result
for target in "${targets[@]}"; do
    exe="$build/fuzz/${target}_fuzzer"
    if [[ ! -x $exe ]]; then
        echo "no fuzz target $target (is sandbox/ built?)" >&2
        exit 1
    fi
    corpus="$work/$target"
    log="$work/$target.log"
    mkdir -p "$corpus" "$work/crashes"
    dict=$(dictionary "$target")
    options=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
             -artifact_prefix="$work/crashes/$target-")
    if [[ -n $dict ]]; then options+=(-dict="$dict"); fi
    # The sandbox writes a line on standard error for each refused login; libFuzzer keeps its
    # own output and the sanitizers' reports on a copy of the stream.
    if [[ $target == sandbox_request ]]; then options+=(-close_fd_mask=2); fi
    if [[ -n ${SNIP_FUZZ_RUNS:-} ]]; then options+=(-runs="$SNIP_FUZZ_RUNS"); fi
    status=0
    if [[ $target == result_cache ]]; then
        # A cache of a user's years, once, under the same limits: too big to be a seed.
        large="$work/result_cache_100000.json"
        [[ -f $large ]] || /usr/bin/python3 "$root/fuzz/make_seeds.py" --large-cache "$large"
        nice -n 10 "$exe" "${options[@]}" "$large" >"$log" 2>&1 || status=$?
    fi
    if ((status == 0)); then
        nice -n 10 "$exe" "${options[@]}" "$corpus" "$root/fuzz/corpus/${target}_fuzzer" \
            >>"$log" 2>&1 || status=$?
    fi
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    coverage=$(grep -E '^#[0-9]+.*cov: ' "$log" | tail -1 || true)
    cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$coverage")
    ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$coverage")
    if ((status != 0)); then
        printf '%-16s %12s %8s %8s %s\n' "$target" "${runs:-?}" "${cov:-?}" "${ft:-?}" FAILED
        grep -E 'ERROR|SUMMARY|Test unit written|^==[0-9]+==' "$log" | head -20 >&2 || true
        echo "log: $log" >&2
        exit 1
    fi
    printf '%-16s %12s %8s %8s %s\n' "$target" "$runs" "$cov" "$ft" ok
done
echo "fuzz: ${#targets[@]} passed, 0 failed"
