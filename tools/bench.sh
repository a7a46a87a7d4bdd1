#!/usr/bin/env bash
# Builds the benchmark programs (one per bench/*.cpp) and runs each of them.
# Extra arguments go to every program, e.g. --benchmark_filter=PointRead.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bash "$here/tools/deps.sh"
build=${BUILD_DIR:-$here/build}
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
targets=()
for source in "$here"/bench/*.cpp; do
    targets+=("$(basename "$source" .cpp)")
done
if [ ${#targets[@]} -eq 0 ]; then
    echo "No benchmarks in $here/bench"
    exit 0
fi
cmake --build "$build" -j "$(nproc)" --target "${targets[@]}"
status=0
for program in "$build"/bin/*Bench; do
    [ -x "$program" ] || continue
    echo "== $(basename "$program")"
    "$program" "$@" || status=1
done
exit $status
