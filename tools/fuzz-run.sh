#!/bin/sh
# Builds the libFuzzer targets under fuzz/ with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer) in build-fuzz/ and runs each for SECONDS seconds (default 60),
# starting from the committed corpus fuzz/corpus/<target>. New interesting inputs go to
# build-fuzz/corpus/<target>; a crash leaves its input in build-fuzz/artifacts/ and makes the
# script fail. Without clang++ and libFuzzer it says so loudly and skips (status 0).
#
#   tools/fuzz-run.sh [SECONDS] [TARGET...]
set -eu
cd "$(dirname "$0")/.."
seconds=${1:-60}
[ $# -gt 0 ] && shift
targets=${*:-"control_file request ledger nodelist scan_stamp pending"}
build=${BUILD_FUZZ:-build-fuzz}
jobs=$(nproc 2>/dev/null || echo 2)

skip() {
    echo "**************************************************************************"
    echo "SKIPPED: fuzzing: $1"
    echo "**************************************************************************"
    exit 0
}

cxx=${FUZZ_CXX:-}
if [ -z "$cxx" ]; then
    for c in clang++ clang++-14 clang++-15 clang++-16; do
        if command -v "$c" >/dev/null 2>&1; then cxx=$c; break; fi
    done
fi
[ -n "$cxx" ] || skip "no clang++ found (install clang and libclang-rt-dev)"
probe=$(mktemp -d)
trap 'rm -rf "$probe"' EXIT
printf '#include <cstdint>\n#include <cstddef>\nextern "C" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) { return 0; }\n' \
    >"$probe/p.cpp"
"$cxx" -fsanitize=fuzzer,address,undefined "$probe/p.cpp" -o "$probe/p" >/dev/null 2>&1 ||
    skip "$cxx cannot build a libFuzzer program (install libclang-rt-dev)"

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER="$cxx" \
    -DURNKEEP_FUZZ=ON -DURNKEEP_TESTS=OFF -DURNKEEP_WERROR=ON >/dev/null
for t in $targets; do
    if ! cmake --build "$build" -j "$jobs" --target "fuzz_$t" >"$build/build.log" 2>&1; then
        cat "$build/build.log"
        echo "FAILED: the fuzz build"
        exit 1
    fi
done

status=0
for t in $targets; do
    mkdir -p "$build/corpus/$t" "$build/artifacts/$t"
    echo "== fuzz_$t: ${seconds}s from fuzz/corpus/$t"
    if ! UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
        "$build/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
            -max_len=8192 -print_final_stats=1 \
            -artifact_prefix="$build/artifacts/$t/" \
            "$build/corpus/$t" "fuzz/corpus/$t" >"$build/fuzz_$t.log" 2>&1; then
        tail -n 60 "$build/fuzz_$t.log"
        echo "FAILED: fuzz_$t found a fault; its input is in $build/artifacts/$t/"
        status=1
    else
        grep -E '^stat::number_of_executed_units|^Done' "$build/fuzz_$t.log" || true
        echo "passed: fuzz_$t"
    fi
done
exit $status
