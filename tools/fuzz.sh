#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang (address and undefined
# behaviour sanitizers) in a build folder of their own and runs each for
# SECONDS (default 60), at most FUZZ_JOBS (default 4) at a time. Each target
# starts from its seeds in fuzz/corpus/NAME, which it leaves as they are;
# what it finds goes to <build>/fuzz/NAME/corpus, a crash to
# <build>/fuzz/NAME/crash-*. Prints the runs and crashes of every target and
# exits 1 when any crashed. Never part of the test suite.
#
#   bash tools/fuzz.sh [SECONDS]
#   FUZZ_TARGETS="fuzz_netmap fuzz_setup_inf" bash tools/fuzz.sh 600
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
case "$seconds" in
'' | *[!0-9]*)
    echo "usage: bash tools/fuzz.sh [SECONDS]" >&2
    exit 2
    ;;
esac
bash "$here/tools/deps.sh" --fuzz
build=${FUZZ_BUILD_DIR:-$here/build-fuzz}
jobs=${FUZZ_JOBS:-4}
flags="-fsanitize=address,undefined,fuzzer-no-link -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" -DKV_FUZZ=ON >/dev/null
cmake --build "$build" -j "${FUZZ_BUILD_JOBS:-6}" --target fuzz_targets

targets=${FUZZ_TARGETS:-$(cd "$here/fuzz" && ls fuzz_*.cpp | sed 's/\.cpp$//')}
run_one() {
    local target=$1
    local name=${target#fuzz_}
    local work=$build/fuzz/$name
    rm -rf "$work"
    mkdir -p "$work/corpus"
    # -rss_limit_mb and -timeout keep one slow input from taking the machine.
    "$build/bin/$target" -max_total_time="$seconds" -print_final_stats=1 \
        -rss_limit_mb=2048 -timeout=20 -artifact_prefix="$work/" \
        "$work/corpus" "$here/fuzz/corpus/$name" >"$work/log" 2>&1 || true
}
running=0
for target in $targets; do
    run_one "$target" &
    running=$((running + 1))
    if [ "$running" -ge "$jobs" ]; then
        wait -n
        running=$((running - 1))
    fi
done
wait

status=0
printf '%-22s %12s %8s\n' TARGET RUNS CRASHES
for target in $targets; do
    work=$build/fuzz/${target#fuzz_}
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log" | tail -1)
    crashes=$(find "$work" -maxdepth 1 \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' \
        -o -name 'oom-*' \) | wc -l)
    printf '%-22s %12s %8s\n' "$target" "${runs:-?}" "$crashes"
    if [ "$crashes" -gt 0 ] || [ -z "$runs" ]; then
        status=1
        echo "  see $work/log" >&2
    fi
done
exit $status
