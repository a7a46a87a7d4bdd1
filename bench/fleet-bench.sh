#!/usr/bin/env bash
# kelvantab on a fleet of computers of this machine: COUNT roots (one folder
# each, `computer NAME local ROOT` in the map), reached through local
# bridges, through `ensure` (first run: created; second: unchanged) and
# `status`, at --parallel 16 and 64, for 250, 500, 1000 and 2000 computers.
# For each run: the wall time, and of the controlling kelvantab (sampled
# every 20 ms from /proc) its peak memory (VmHWM), its most open
# descriptors and its most children at once.
#   bench/fleet-bench.sh [BUILD_DIR] [MAX]       (MAX computers, 2000)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${BUILD_DIR:-$here/build}}
max=${2:-2000}
bin=$build/bin
work=$(mktemp -d /tmp/kvfleet-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT

home=$work/home
"$bin/platformctl" --root "$home" init --computer BENCHHOME >/dev/null
make_root() {
    local n=$1 root=$work/c$1
    "$bin/platformctl" --root "$root" init --computer "C$n" >/dev/null
    for key in Entries Allow; do
        "$bin/platformctl" --root "$root" reg add \
            "HKLM\\SYSTEM\\CurrentControlSet\\Services\\kelvand2\\$key" >/dev/null
    done
}
export -f make_root
export bin work
started=$(date +%s)
seq 1 "$max" | xargs -P 8 -I{} bash -c 'make_root {}'
echo "== $max roots made in $(($(date +%s) - started)) s"
{
    for ((n = 1; n <= max; n++)); do echo "computer C$n local $work/c$n"; done
    for size in 250 500 1000 2000; do
        [ "$size" -le "$max" ] || continue
        printf 'group g%s:' "$size"
        for ((n = 1; n <= size; n++)); do printf ' C%s' "$n"; done
        echo
    done
} >"$home/netmap"

# Runs kelvantab and samples it; prints "seconds peak-KiB most-fds most-children summary".
measure() {
    local out=$work/out
    PLATFORM_ROOT=$home "$bin/kelvantab" "$@" >"$out" 2>&1 &
    local pid=$! start end hwm=0 fds=0 kids=0 v
    start=$(date +%s%N)
    while kill -0 "$pid" 2>/dev/null; do
        v=$(awk '/^VmHWM/ {print $2}' "/proc/$pid/status" 2>/dev/null || echo 0)
        [ "${v:-0}" -gt "$hwm" ] && hwm=$v
        # A process that has just ended has no folder of descriptors to list.
        v=$(ls "/proc/$pid/fd" 2>/dev/null | wc -l || true)
        [ "$v" -gt "$fds" ] && fds=$v
        v=$(pgrep -c -P "$pid" 2>/dev/null || true)
        [ "${v:-0}" -gt "$kids" ] && kids=$v
        sleep 0.02
    done
    wait "$pid" || true
    end=$(date +%s%N)
    printf '%7.2f %8s %5s %5s  %s\n' "$(awk -v a="$start" -v b="$end" 'BEGIN {print (b - a) / 1e9}')" "$hwm" \
        "$fds" "$kids" "$(tail -1 "$out")"
}

echo "computers parallel command      seconds  peak-KiB   fds  kids  summary"
for parallel in 16 64; do
    for size in 250 500 1000 2000; do
        [ "$size" -le "$max" ] || continue
        name="bench$parallel"
        for step in created unchanged status; do
            if [ "$step" = status ]; then
                words=(status)
            else
                words=(ensure root --name "$name" '0 3 * * *' /bin/true --no-notify)
            fi
            printf '%9s %8s %-10s ' "$size" "$parallel" "$step"
            measure --computer "@g$size" --parallel "$parallel" "${words[@]}"
        done
        # The next size starts from computers without this entry.
        PLATFORM_ROOT=$home "$bin/kelvantab" --computer "@g$size" --parallel 64 \
            remove root --name "$name" --no-notify >/dev/null 2>&1 || true
    done
done
