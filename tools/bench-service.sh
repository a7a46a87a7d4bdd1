#!/usr/bin/env bash
# Measures kelvand2 beside Debian's cron on this machine, in one run:
#   1. the delay from a minute boundary to the start of the first and of the
#      last of 1,000 tasks due at that minute;
#   2. the cost of rebuilding the schedule of 100 accounts with 100 entries
#      each (kelvand2: wall time of GetValidAccounts, bench/ServiceBench, and
#      the CPU time of a notified rebuild in the running service; cron: the CPU
#      time of reloading 100 changed files of 100 lines at its minute tick);
#   3. the resident memory at rest with 10,000 entries (and with none);
#   4. the same 1,000 tasks each writing 1 KiB of output, with the run
#      history recording them: the last start, and the delay from the end of
#      the last task to the moment the history holds all 1,000 as ended.
# Needs root (it runs cron with files in /etc/cron.d, removed afterwards).
# Takes about five minutes: every launch measurement waits for a real minute.
#   tools/bench-service.sh [BUILD_DIR]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${BUILD_DIR:-$here/build}}
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target kelvand2 platformd platformctl ServiceBench >/dev/null
ctl="$build/bin/platformctl"
bench="$build/bin/ServiceBench"
tasks=1000

work=$(mktemp -d /tmp/kv-bench-XXXXXX)
chmod 755 "$work"
export PLATFORM_ROOT=$work/root
cronfiles=()
manager=""
cronpid=""
cleanup() {
    [ -n "$cronpid" ] && kill "$cronpid" 2>/dev/null || true
    [ -n "$manager" ] && kill "$manager" 2>/dev/null || true
    for f in "${cronfiles[@]}"; do rm -f "$f"; done
    sleep 1
    rm -rf "$work"
}
trap cleanup EXIT

# The next minute boundary at least 15 seconds away, as epoch seconds.
next_boundary() {
    local now
    now=$(date +%s)
    local boundary=$(((now / 60 + 1) * 60))
    [ $((boundary - now)) -lt 15 ] && boundary=$((boundary + 60))
    echo "$boundary"
}
rss_kb() { awk '/^VmRSS/ {print $2}' "/proc/$1/status"; }
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
# First and last start of the tasks, in ms after the boundary.
delays() {
    local file=$1 boundary=$2
    sort -n "$file" | awk -v b="$boundary" 'NR == 1 {first = $1} {last = $1; n++}
        END {printf "%d %.1f %.1f\n", n, (first - b * 1e9) / 1e6, (last - b * 1e9) / 1e6}'
}
wait_lines() {
    local file=$1 want=$2 until=$3
    while [ "$(date +%s)" -lt "$until" ]; do
        [ -f "$file" ] && [ "$(wc -l <"$file")" -ge "$want" ] && return 0
        sleep 0.5
    done
}
kelvand_pid() { grep -o 'service kelvand2 started, process [0-9]*' "$work/platformd.out" | tail -1 | awk '{print $NF}'; }

"$ctl" init >/dev/null
"$build/bin/platformd" --root "$PLATFORM_ROOT" >"$work/platformd.out" 2>&1 &
manager=$!
for _ in $(seq 50); do [ -S "$PLATFORM_ROOT/run/scm.sock" ] && break; sleep 0.1; done
bash "$here/tools/install-kelvand.sh" "$build" >/dev/null

start_kelvand() {
    "$ctl" sc start kelvand2 --wait >/dev/null
    sleep 1
    kelvand_pid
}
stop_kelvand() { "$ctl" sc stop kelvand2 --wait >/dev/null; }

echo "== kelvand2: $tasks tasks due at one minute"
boundary=$(next_boundary)
"$bench" populate "$PLATFORM_ROOT" root "$tasks" "$(date -d "@$boundary" +%-H)" \
    "$(date -d "@$boundary" +%-M)" "date +%s%N >> $work/kelvand.times"
start_kelvand >/dev/null
wait_lines "$work/kelvand.times" "$tasks" $((boundary + 30))
read -r k_n k_first k_last < <(delays "$work/kelvand.times" "$boundary")
echo "   $k_n started; first +$k_first ms, last +$k_last ms"
stop_kelvand

echo "== kelvand2: $tasks tasks due at one minute, each writing 1 KiB, recorded"
rm -f "$PLATFORM_ROOT"/history.db*
boundary=$(next_boundary)
"$bench" populate "$PLATFORM_ROOT" root "$tasks" "$(date -d "@$boundary" +%-H)" \
    "$(date -d "@$boundary" +%-M)" \
    "date +%s%N >> $work/output.times; head -c 1024 /dev/zero; date +%s%N >> $work/output.ends"
start_kelvand >/dev/null
wait_lines "$work/output.ends" "$tasks" $((boundary + 30))
# The moment the history holds every run as ended, polled from outside.
recorded_at=""
until=$(($(date +%s) + 30))
while [ "$(date +%s)" -lt "$until" ]; do
    if [ "$("$bench" recorded "$PLATFORM_ROOT")" -ge "$tasks" ]; then
        recorded_at=$(date +%s%N)
        break
    fi
    sleep 0.05
done
read -r o_n o_first o_last < <(delays "$work/output.times" "$boundary")
last_end=$(sort -n "$work/output.ends" | tail -1)
o_record=$(awk -v r="${recorded_at:-0}" -v e="$last_end" 'BEGIN {printf (r > 0 ? "%.0f" : "-"), (r - e) / 1e6}')
echo "   $o_n started; first +$o_first ms, last +$o_last ms; all recorded $o_record ms after the last end"
stop_kelvand

echo "== kelvand2: rebuild of 100 accounts x 100 entries"
k_rebuild=$("$bench" --benchmark_filter=BM_RebuildAccountList --benchmark_format=csv 2>/dev/null |
    awk -F, '/BM_RebuildAccountList/ {printf "%.1f", $3}')
echo "   GetValidAccounts: $k_rebuild ms (wall)"

echo "== kelvand2: memory at rest"
pid=$(start_kelvand)
k_rss_empty=$(rss_kb "$pid")
stop_kelvand
"$bench" populate "$PLATFORM_ROOT" root 10000 0 -1 "true"
pid=$(start_kelvand)
sleep 2
k_rss_full=$(rss_kb "$pid")
# A notified rebuild of these 10,000 entries, in CPU time of the service.
before=$(cpu_ticks "$pid")
"$bench" notify "$PLATFORM_ROOT"
sleep 5
after=$(cpu_ticks "$pid")
k_notified_ms=$(((after - before) * 10))
echo "   RSS: $k_rss_empty kB without entries, $k_rss_full kB with 10,000"
echo "   notified rebuild of 10,000 entries: $k_notified_ms ms CPU"
stop_kelvand

echo "== cron: $tasks tasks due at one minute"
if [ -e /run/crond.pid ]; then
    # A pid file whose process is gone is what an interrupted run leaves.
    kill -0 "$(cat /run/crond.pid)" 2>/dev/null && { echo "cron already runs here; stop it first"; exit 1; }
    rm -f /run/crond.pid
fi
boundary=$(next_boundary)
f=/etc/cron.d/kvbench-launch
cronfiles+=("$f")
line="$(date -d "@$boundary" +%-M) $(date -d "@$boundary" +%-H) * * * root date +\\%s\\%N >> $work/cron.times"
for _ in $(seq "$tasks"); do echo "$line"; done >"$f"
chmod 644 "$f"
cron -f -L 0 &
cronpid=$!
wait_lines "$work/cron.times" "$tasks" $((boundary + 40))
read -r c_n c_first c_last < <(delays "$work/cron.times" "$boundary")
echo "   $c_n started; first +$c_first ms, last +$c_last ms"
rm -f "$f"
kill "$cronpid"; wait "$cronpid" 2>/dev/null || true; cronpid=""

echo "== cron: memory at rest, and a reload of 100 files x 100 lines"
sleep 1
cron -f -L 0 &
cronpid=$!
sleep 2
c_rss_empty=$(rss_kb "$cronpid")
kill "$cronpid"; wait "$cronpid" 2>/dev/null || true; cronpid=""
for i in $(seq 100); do
    f=/etc/cron.d/kvbench-$i
    cronfiles+=("$f")
    for _ in $(seq 100); do echo "0 0 30 2 * root true"; done >"$f"
    chmod 644 "$f"
done
sleep 1
cron -f -L 0 &
cronpid=$!
sleep 3
c_rss_full=$(rss_kb "$cronpid")
echo "   RSS: $c_rss_empty kB without entries, $c_rss_full kB with 10,000"
# cron notices changed files at its minute tick: touch them all before one
# and count the CPU time the tick costs.
boundary=$(next_boundary)
sleep $((boundary - $(date +%s) - 5))
before=$(cpu_ticks "$cronpid")
touch /etc/cron.d/kvbench-* /etc/cron.d
sleep 10
after=$(cpu_ticks "$cronpid")
c_reload_ms=$(((after - before) * 10))
echo "   reload: $c_reload_ms ms CPU"

cat <<REPORT

| Measure | kelvand2 | cron | kelvand2 / cron |
|---|---|---|---|
| boundary to first of $tasks task starts | $k_first ms | $c_first ms | $(awk -v a="$k_first" -v b="$c_first" 'BEGIN {printf (b > 0 ? "%.3f" : "-"), a / b}') |
| boundary to last of $tasks task starts | $k_last ms | $c_last ms | $(awk -v a="$k_last" -v b="$c_last" 'BEGIN {printf (b > 0 ? "%.3f" : "-"), a / b}') |
| boundary to last of $tasks task starts, each writing 1 KiB, run history on | $o_last ms | - | - |
| end of the last of those tasks to all $tasks runs recorded | $o_record ms | - | - |
| rebuild, 100 accounts x 100 entries (kelvand2: GetValidAccounts wall time) | $k_rebuild ms | - | - |
| reload of 10,000 entries, CPU time (kelvand2: notified, one account; cron: 100 changed files) | $k_notified_ms ms | $c_reload_ms ms | $(awk -v a="$k_notified_ms" -v b="$c_reload_ms" 'BEGIN {printf (b > 0 ? "%.1f" : "-"), a / b}') |
| RSS at rest, no entries | $k_rss_empty kB | $c_rss_empty kB | $(awk -v a="$k_rss_empty" -v b="$c_rss_empty" 'BEGIN {printf "%.1f", a / b}') |
| RSS at rest, 10,000 entries | $k_rss_full kB | $c_rss_full kB | $(awk -v a="$k_rss_full" -v b="$c_rss_full" 'BEGIN {printf "%.1f", a / b}') |
REPORT
