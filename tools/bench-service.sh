#!/usr/bin/env bash
# Measures kelvand2 (with platformd, which it needs) beside Debian's cron and
# BusyBox crond on this machine, in one run:
#   1. the delay from a minute boundary to the start of the first and of the
#      last of 1,000 tasks due at that minute, over three boundaries
#      (kelvand2 with EventLogging on);
#   2. the cost of rebuilding schedules of 1 x 10,000, 100 x 100 (on a
#      computer of 1,100 more accounts), 1,000 x 100 and 1 x 100,000 entries
#      (kelvand2: wall time of GetValidAccounts, bench/ServiceBench, three
#      repetitions; cron: the CPU time its start spends loading the same
#      lines, 1 file of 10,000, 100 files of 100 and 1,000 files of 100, as
#      it caps the size of one file);
#   3. the resident memory (RSS and PSS) at rest with no entries, of
#      kelvand2 and of the whole product (kelvand2 and platformd), and with
#      10,000 and 100,000 entries after 10 notified rebuilds, beside cron
#      with the same lines (100 files x 100, 1,000 x 100) and BusyBox
#      crond (one file: it reads at most 65,535 lines of root's);
#   4. the editor's open of 1,000 x 100 beside 100 x 100, a load of 200
#      entries over an ssh session beside the same load on the computer
#      itself, and `sc start kelvand2 --wait` with 100,000 entries;
#   5. the same 1,000 tasks each writing 1 KiB of output, with the run
#      history recording them: the last start, and the delay from the end of
#      the last task to the moment the history holds all 1,000 as ended;
#   6. the same 1,000 tasks with mail on for every run (platform.conf
#      mail.on=always), mailed through the system's sendmail to an account
#      made for the run: the last start, and when the last mail was in.
# Figures are min / median / max. Needs root (it runs cron with files in
# /etc/cron.d, removed afterwards, and makes passwd accounts for the
# rebuilds and the mail, removed afterwards). Takes about fourteen minutes:
# every launch measurement waits for a real minute.
#   tools/bench-service.sh [--memory] [--tasks N] [--rounds N] [BUILD_DIR]
#     --memory    only the memory rows (about a minute)
#     --tasks N   tasks due at each launch boundary (default 1000)
#     --rounds N  boundaries and repetitions (default 3)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
memory_only=0
tasks=1000
rounds=3
build=${BUILD_DIR:-$here/build}
while [ $# -gt 0 ]; do
    case $1 in
    --memory) memory_only=1 ;;
    --tasks) tasks=${2:?--tasks wants a number}; shift ;;
    --rounds) rounds=${2:?--rounds wants a number}; shift ;;
    -h | --help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    -*) echo "bench-service.sh: unknown option $1" >&2; exit 2 ;;
    *) build=$1 ;;
    esac
    shift
done
case "$tasks$rounds" in *[!0-9]*) echo "bench-service.sh: --tasks and --rounds want numbers" >&2; exit 2 ;; esac
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
targets=(kelvand2 platformd platformctl ServiceBench)
[ "$memory_only" = 1 ] || targets+=(EditorOpenBench RemoteLoadBench)
cmake --build "$build" -j 6 --target "${targets[@]}" >/dev/null
if [ ! -x /usr/sbin/cron ] || ! busybox crond --help >/dev/null 2>&1; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y cron busybox-static >/dev/null
fi
ctl="$build/bin/platformctl"
bench="$build/bin/ServiceBench"

work=$(mktemp -d /tmp/kv-bench-XXXXXX)
chmod 755 "$work"
export PLATFORM_ROOT=$work/root
cronfiles=()
manager=""
cronpid=""
mailuser=""
cleanup() {
    [ -n "$cronpid" ] && kill "$cronpid" 2>/dev/null || true
    [ -n "$manager" ] && kill "$manager" 2>/dev/null || true
    for f in "${cronfiles[@]}"; do rm -f "$f"; done
    if [ -n "$mailuser" ]; then
        userdel "$mailuser" 2>/dev/null || true
        rm -f "/var/mail/$mailuser"
    fi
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
rss_kb() { awk '/^Rss:/ {print $2}' "/proc/$1/smaps_rollup"; }
pss_kb() { awk '/^Pss:/ {print $2}' "/proc/$1/smaps_rollup"; }
# "RSS PSS" of a process, and of two together.
mem_of() { echo "$(rss_kb "$1") $(pss_kb "$1")"; }
mem_sum() { echo "$1 $2" | awk '{print $1 + $3, $2 + $4}'; }
threads_of() { ls "/proc/$1/task" | wc -l; }
load() { cut -d' ' -f1-3 /proc/loadavg; }
# CPU time of a single-threaded process so far, in ms (the scheduler's count).
cpu_ms() { awk '{printf "%.1f\n", $1 / 1e6}' "/proc/$1/schedstat"; }
# CPU time of all threads of a process so far, in ms (clock ticks).
cpu_ms_all() { awk '{printf "%d", ($14 + $15) * 10}' "/proc/$1/stat"; }
slash() { echo "$1" | awk '{print $1 " / " $2}'; }
# min / median / max of numbers on standard input.
spread() { sort -g | awk '{v[NR] = $1} END {if (NR == 0) {print "-"} else {printf "%s / %s / %s", v[1], v[int((NR + 1) / 2)], v[NR]}}'; }
median() { sort -g | awk '{v[NR] = $1} END {print NR ? v[int((NR + 1) / 2)] : 0}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf (b > 0 ? "%.2f" : "-"), a / b}'; }
hours_of() { for b in "$@"; do date -d "@$b" +%-H; done | sort -un | paste -sd,; }
minutes_of() { for b in "$@"; do date -d "@$b" +%-M; done | sort -un | paste -sd,; }
# The delays (ms) of the first and the last start after each boundary.
delays() {
    local file=$1
    shift
    for b in "$@"; do
        sort -n "$file" | awk -v b="$b" '$1 >= b * 1e9 && $1 < (b + 60) * 1e9 {if (!n++) first = $1; last = $1}
            END {if (n) printf "%d %.1f %.1f\n", n, (first - b * 1e9) / 1e6, (last - b * 1e9) / 1e6}'
    done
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
"$ctl" reg add 'SYSTEM\CurrentControlSet\Services\kelvand2' --value EventLogging --type REG_DWORD --data 1

start_kelvand() {
    "$ctl" sc start kelvand2 --wait >/dev/null
    sleep 1
    kelvand_pid
}
stop_kelvand() { "$ctl" sc stop kelvand2 --wait >/dev/null; }

if [ -e /run/crond.pid ]; then
    # A pid file whose process is gone is what an interrupted run leaves.
    kill -0 "$(cat /run/crond.pid)" 2>/dev/null && { echo "cron already runs here; stop it first"; exit 1; }
    rm -f /run/crond.pid
fi

# cron with FILES files of LINES never-due lines in /etc/cron.d ("0 0": none).
cron_files() {
    local files=$1 lines=$2
    rm -f /etc/cron.d/kvbench-*
    for i in $(seq "$files"); do
        f=/etc/cron.d/kvbench-$i
        cronfiles+=("$f")
        for _ in $(seq "$lines"); do echo "0 0 30 2 * root true"; done >"$f"
        chmod 644 "$f"
    done
}
# "RSS PSS" of cron 3 s after its start with what /etc/cron.d holds now.
cron_mem() {
    cron -f -L 0 &
    cronpid=$!
    sleep 3
    mem_of "$cronpid"
    kill "$cronpid"; wait "$cronpid" 2>/dev/null || true; cronpid=""
}
# The same of BusyBox crond with LINES never-due lines of root's.
busybox_mem() {
    local dir=$work/busybox-tabs
    rm -rf "$dir"; mkdir -p "$dir"
    for _ in $(seq "$1"); do echo "0 0 30 2 * true"; done >"$dir/root"
    busybox crond -f -c "$dir" -L "$work/busybox.log" &
    cronpid=$!
    sleep 3
    mem_of "$cronpid"
    kill "$cronpid"; wait "$cronpid" 2>/dev/null || true; cronpid=""
}

# The memory rows: at rest, and with 10,000 and 100,000 entries after 10
# notified rebuilds each, beside cron and BusyBox crond with as many lines.
memory_rows() {
    echo "== memory at rest and with entries (load $(load))"
    "$ctl" reg delete 'SYSTEM\CurrentControlSet\Services\kelvand2\Entries'
    "$ctl" reg add 'SYSTEM\CurrentControlSet\Services\kelvand2\Entries'
    local pid
    pid=$(start_kelvand)
    sleep 2
    k_rss_empty=$(mem_of "$pid")
    p_rss_manager=$(mem_of "$manager")
    p_rss_empty=$(mem_sum "$k_rss_empty" "$p_rss_manager")
    k_threads=$(threads_of "$pid")
    p_threads=$(threads_of "$manager")
    stop_kelvand
    for n in 10000 100000; do
        "$bench" populate "$PLATFORM_ROOT" root "$n" 0 -1 "true"
        pid=$(start_kelvand)
        sleep 2
        local before after
        before=$(cpu_ms_all "$pid")
        for _ in $(seq 10); do
            "$bench" notify "$PLATFORM_ROOT"
            sleep $((n / 50000 + 1))
        done
        sleep 2
        after=$(cpu_ms_all "$pid")
        if [ "$n" = 10000 ]; then
            k_rss_full=$(mem_of "$pid")
            p_rss_full=$(mem_sum "$k_rss_full" "$(mem_of "$manager")")
            k_notified=$(awk -v a="$after" -v b="$before" 'BEGIN {printf "%.0f", (a - b) / 10}')
        else
            k_rss_100k=$(mem_of "$pid")
            p_rss_100k=$(mem_sum "$k_rss_100k" "$(mem_of "$manager")")
        fi
        stop_kelvand
    done
    rm -f /etc/cron.d/kvbench-*
    c_rss_empty=$(cron_mem)
    cron_files 100 100
    c_rss_full=$(cron_mem)
    cron_files 1000 100
    c_rss_100k=$(cron_mem)
    rm -f /etc/cron.d/kvbench-*
    b_rss_empty=$(busybox_mem 0)
    b_rss_full=$(busybox_mem 10000)
    echo "   kelvand2 RSS PSS kB: $k_rss_empty at rest ($k_threads threads), $k_rss_full with 10,000, $k_rss_100k with 100,000"
    echo "   with platformd ($p_threads threads): $p_rss_empty at rest, $p_rss_full with 10,000, $p_rss_100k with 100,000"
    echo "   cron: $c_rss_empty at rest, $c_rss_full with 100 x 100, $c_rss_100k with 1,000 x 100"
    echo "   BusyBox crond: $b_rss_empty at rest, $b_rss_full with 10,000"
    echo "   one notified rebuild of 10,000 entries: $k_notified ms CPU (load $(load))"
}
# PSS growth over rest, kB.
growth() { echo "$1 $2" | awk '{print $4 - $2}'; }
memory_table() {
    cat <<TABLE
| resident memory at rest, no entries, kelvand2 alone (RSS / PSS kB; $k_threads threads) | $(slash "$k_rss_empty") | $(slash "$c_rss_empty") | $(slash "$b_rss_empty") | $(ratio "${k_rss_empty##* }" "${c_rss_empty##* }") | - |
| resident memory at rest, the whole product: kelvand2 and platformd (RSS / PSS kB; $k_threads + $p_threads threads) | $(slash "$p_rss_empty") | $(slash "$c_rss_empty") | $(slash "$b_rss_empty") | $(ratio "${p_rss_empty##* }" "${c_rss_empty##* }") | PSS at most 2 x cron's, RSS at most cron's + 2 MB |
| resident memory, 10,000 entries after 10 rebuilds, whole product (RSS / PSS kB; cron 100 files x 100) | $(slash "$p_rss_full") | $(slash "$c_rss_full") | $(slash "$b_rss_full") | $(ratio "${p_rss_full##* }" "${c_rss_full##* }") | - |
| PSS growth over rest, 10,000 entries (kB) | $(growth "$p_rss_empty" "$p_rss_full") | $(growth "$c_rss_empty" "$c_rss_full") | $(growth "$b_rss_empty" "$b_rss_full") | $(ratio "$(growth "$p_rss_empty" "$p_rss_full")" "$(growth "$c_rss_empty" "$c_rss_full")") | at most cron's |
| resident memory, 100,000 entries after 10 rebuilds, whole product (RSS / PSS kB; cron 1,000 files x 100) | $(slash "$p_rss_100k") | $(slash "$c_rss_100k") | - | $(ratio "${p_rss_100k##* }" "${c_rss_100k##* }") | - |
| PSS growth over rest, 100,000 entries (kB) | $(growth "$p_rss_empty" "$p_rss_100k") | $(growth "$c_rss_empty" "$c_rss_100k") | - | $(ratio "$(growth "$p_rss_empty" "$p_rss_100k")" "$(growth "$c_rss_empty" "$c_rss_100k")") | at most cron's |
| one notified rebuild of 10,000 entries in the running service (ms CPU) | $k_notified | - | - | - | - |
TABLE
}

if [ "$memory_only" = 1 ]; then
    memory_rows
    cat <<REPORT

$(nproc) cores, load average $(load) at the end; RSS / PSS from /proc/PID/smaps_rollup.

| what | kelvand2 | Debian cron, same run | BusyBox crond, same run | kelvand2 / cron (PSS) | goal |
|---|---|---|---|---|---|
$(memory_table)
REPORT
    exit 0
fi

echo "== kelvand2: $tasks tasks due at each of $rounds minutes (EventLogging on)"
first=$(next_boundary)
boundaries=()
for i in $(seq 0 $((rounds - 1))); do boundaries+=($((first + 60 * i))); done
"$bench" populate "$PLATFORM_ROOT" root "$tasks" "$(hours_of "${boundaries[@]}")" \
    "$(minutes_of "${boundaries[@]}")" "date +%s%N >> $work/kelvand.times"
start_kelvand >/dev/null
wait_lines "$work/kelvand.times" $((tasks * rounds)) $((boundaries[-1] + 40))
stop_kelvand
delays "$work/kelvand.times" "${boundaries[@]}" >"$work/kelvand.delays"
sed 's/^/   started, first ms, last ms: /' "$work/kelvand.delays"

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

echo "== cron: $tasks tasks due at each of $rounds minutes"
first=$(next_boundary)
boundaries=()
for i in $(seq 0 $((rounds - 1))); do boundaries+=($((first + 60 * i))); done
f=/etc/cron.d/kvbench-launch
cronfiles+=("$f")
line="$(minutes_of "${boundaries[@]}") $(hours_of "${boundaries[@]}") * * * root date +\\%s\\%N >> $work/cron.times"
for _ in $(seq "$tasks"); do echo "$line"; done >"$f"
chmod 644 "$f"
cron -f -L 0 &
cronpid=$!
wait_lines "$work/cron.times" $((tasks * rounds)) $((boundaries[-1] + 50))
rm -f "$f"
kill "$cronpid"; wait "$cronpid" 2>/dev/null || true; cronpid=""
delays "$work/cron.times" "${boundaries[@]}" >"$work/cron.delays"
sed 's/^/   started, first ms, last ms: /' "$work/cron.delays"

echo "== BusyBox crond: $tasks tasks due at each of $rounds minutes"
first=$(next_boundary)
boundaries=()
for i in $(seq 0 $((rounds - 1))); do boundaries+=($((first + 60 * i))); done
tabs=$work/busybox-tabs
rm -rf "$tabs"; mkdir -p "$tabs"
# A script, as BusyBox's crontab has no escape for the % of date's format.
printf '#!/bin/sh\ndate +%%s%%N >> "$1"\n' >"$work/stamp"
chmod 755 "$work/stamp"
line="$(minutes_of "${boundaries[@]}") $(hours_of "${boundaries[@]}") * * * $work/stamp $work/busybox.times"
for _ in $(seq "$tasks"); do echo "$line"; done >"$tabs/root"
busybox crond -f -c "$tabs" -L "$work/busybox.log" &
cronpid=$!
wait_lines "$work/busybox.times" $((tasks * rounds)) $((boundaries[-1] + 50))
kill "$cronpid"; wait "$cronpid" 2>/dev/null || true; cronpid=""
delays "$work/busybox.times" "${boundaries[@]}" >"$work/busybox.delays"
sed 's/^/   started, first ms, last ms: /' "$work/busybox.delays"

echo "== kelvand2: $tasks tasks due at one minute, each mailed (mail.on=always)"
# Mailed to an account of this run, through the system's sendmail: a local
# delivery to its mailbox, counted to see the last mail in.
mailuser=kvbm$$
useradd -M -N -s /usr/sbin/nologin "$mailuser"
conf="$PLATFORM_ROOT/platform.conf"
cp "$conf" "$work/platform.conf.saved"
printf 'mail.on=always\nmail.to=%s\n' "$mailuser" >>"$conf"
boundary=$(next_boundary)
"$bench" populate "$PLATFORM_ROOT" "$mailuser" "$tasks" "$(date -d "@$boundary" +%-H)" \
    "$(date -d "@$boundary" +%-M)" "date +%s%N >> $work/mail.times"
start_kelvand >/dev/null
wait_lines "$work/mail.times" "$tasks" $((boundary + 60))
mailed_at=""
until=$(($(date +%s) + 120))
while [ "$(date +%s)" -lt "$until" ]; do
    if [ "$(grep -c '^From ' "/var/mail/$mailuser" 2>/dev/null || true)" -ge "$tasks" ]; then
        mailed_at=$(date +%s%N)
        break
    fi
    sleep 0.2
done
read -r m_n m_first m_last < <(delays "$work/mail.times" "$boundary")
m_mailed=$(awk -v r="${mailed_at:-0}" -v b="$boundary" 'BEGIN {printf (r > 0 ? "%.0f" : "-"), (r - b * 1e9) / 1e6}')
echo "   $m_n started; first +$m_first ms, last +$m_last ms; all $tasks mails in $m_mailed ms after the boundary"
stop_kelvand
cp "$work/platform.conf.saved" "$conf"
"$ctl" reg delete 'SYSTEM\CurrentControlSet\Services\kelvand2\Entries'
"$ctl" reg add 'SYSTEM\CurrentControlSet\Services\kelvand2\Entries'
userdel "$mailuser" 2>/dev/null || true
rm -f "/var/mail/$mailuser"
mailuser=""

echo "== kelvand2: rebuilds (ServiceBench, $rounds repetitions)"
"$bench" --benchmark_filter='BM_Rebuild/' --benchmark_repetitions=$rounds \
    --benchmark_format=csv 2>/dev/null >"$work/rebuild.csv"
k_rebuild() { grep "\"BM_Rebuild/accounts:$1/entries:$2/others:$3/[^\"]*\"," "$work/rebuild.csv" |
    grep -v '_mean\|_median\|_stddev\|_cv' | awk -F, '{print $3}' | awk '{printf "%.0f\n", $1}'; }
for shape in "1 10000 0" "100 100 1000" "1000 100 0" "1 100000 0"; do
    # shellcheck disable=SC2086
    echo "   $shape: $(k_rebuild $shape | spread) ms"
done

echo "== cron: loading the same lines at its start ($rounds repetitions)"
sleep 1
cron_load_ms() {
    cron -f -L 0 &
    cronpid=$!
    sleep 3
    cpu_ms "$cronpid"
    kill "$cronpid"; wait "$cronpid" 2>/dev/null || true; cronpid=""
    sleep 1
}
empty_ms=$(for _ in $(seq $rounds); do cron_load_ms; done | median)
c_load() { for _ in $(seq $rounds); do awk -v a="$(cron_load_ms)" -v e="$empty_ms" 'BEGIN {printf "%.0f\n", a - e}'; done; }
cron_files 1 10000
c_1x10000=$(c_load | spread)
cron_files 100 100
c_100x100=$(c_load | spread)
cron_files 1000 100
c_1000x100=$(c_load | spread)
rm -f /etc/cron.d/kvbench-*
echo "   1 x 10,000: $c_1x10000 ms; 100 x 100: $c_100x100 ms; 1,000 x 100: $c_1000x100 ms (CPU, start-up without files: $empty_ms ms taken off)"

memory_rows

echo "== kelvand2: sc start --wait with 100,000 entries"
"$bench" populate "$PLATFORM_ROOT" root 100000 0 -1 "true"
start_ms=$(for _ in $(seq $rounds); do
    t0=$(date +%s%N)
    "$ctl" sc start kelvand2 --wait >/dev/null
    t1=$(date +%s%N)
    echo $(((t1 - t0) / 1000000))
    stop_kelvand
done | spread)
echo "   $start_ms ms"

echo "== editor: opening 100 x 100 and 1,000 x 100"
env -u PLATFORM_ROOT QT_QPA_PLATFORM=offscreen "$build/bin/EditorOpenBench" --benchmark_filter=BM_OpenComputerUntilTreeIsBuilt \
    --benchmark_repetitions=$rounds --benchmark_format=csv 2>/dev/null >"$work/editor.csv" || true
e_open() { grep "accounts:$1/" "$work/editor.csv" | grep -v '_mean\|_median\|_stddev\|_cv' |
    awk -F, '{printf "%.0f\n", $3}'; }
e_100=$(e_open 100 | spread)
e_1000=$(e_open 1000 | spread)
e_ratio=$(ratio "$(e_open 1000 | median)" "$(e_open 100 | median)")
echo "   100 x 100: $e_100 ms; 1,000 x 100: $e_1000 ms ($e_ratio x)"

echo "== remote: 200 entries over an open ssh session"
# One program run per case: the CSV form wants the same counters in every row.
for case in 'BM_LoadOnTheComputerItself' 'BM_LoadOverSsh/batched:1'; do
    env -u PLATFORM_ROOT "$build/bin/RemoteLoadBench" --benchmark_filter="$case" \
        --benchmark_repetitions=$rounds --benchmark_format=csv 2>/dev/null || true
done >"$work/remote.csv"
r_load() { grep "^\"$1" "$work/remote.csv" | grep -v '_mean\|_median\|_stddev\|_cv' | awk -F, '{printf "%.2f\n", $3}'; }
r_local=$(r_load 'BM_LoadOnTheComputerItself' | median)
r_ssh=$(r_load 'BM_LoadOverSsh/batched:1' | median)
r_trips=$(grep '^"BM_LoadOverSsh/batched:1' "$work/remote.csv" | head -1 | awk -F, '{print $NF}' || true)
echo "   local $r_local ms, ssh $r_ssh ms ($(ratio "$r_ssh" "$r_local") x), round trips $r_trips"

k_first=$(awk '{print $2}' "$work/kelvand.delays" | spread)
k_last=$(awk '{print $3}' "$work/kelvand.delays" | spread)
c_first=$(awk '{print $2}' "$work/cron.delays" | spread)
c_last=$(awk '{print $3}' "$work/cron.delays" | spread)
b_first=$(awk '{print $2}' "$work/busybox.delays" | spread)
b_last=$(awk '{print $3}' "$work/busybox.delays" | spread)
med() { echo "$1" | awk -F' / ' '{print $2}'; }
# shellcheck disable=SC2086
k_10000=$(k_rebuild 1 10000 0 | spread)
k_100x100=$(k_rebuild 100 100 1000 | spread)
k_1000x100=$(k_rebuild 1000 100 0 | spread)
k_100000=$(k_rebuild 1 100000 0 | spread)
row() { echo "| $1 | $2 | $3 | ${5:--} | $(ratio "$(med "$2")" "$(med "$3")") | $4 |"; }
cat <<REPORT

$(nproc) cores, load average $(load) at the end; figures min / median / max, ratio of the medians.

| what | kelvand2 | Debian cron, same run | BusyBox crond, same run | kelvand2 / cron | goal |
|---|---|---|---|---|---|
$(row "boundary to the first due task (ms, $rounds boundaries)" "$k_first" "$c_first" "at most 5 ms" "$b_first")
$(row "boundary to the last of $tasks due tasks (ms, EventLogging on)" "$k_last" "$c_last" "at most 500 ms" "$b_last")
$(row "rebuild, 1 account x 10,000 entries (ms; cron: 1 file x 10,000 lines)" "$k_10000" "$c_1x10000" "under 50 ms")
$(row "rebuild, 100 x 100, with 1,100 more accounts (ms; cron: 100 files x 100)" "$k_100x100" "$c_100x100" "under 50 ms")
$(row "rebuild, 1,000 x 100 (ms; cron: 1,000 files x 100)" "$k_1000x100" "$c_1000x100" "under 500 ms")
$(row "rebuild, 1 x 100,000 (ms; cron: 1,000 files x 100)" "$k_100000" "$c_1000x100" "under 500 ms")
$(memory_table)
| editor opening 1,000 x 100 (ms; beside it 100 x 100: $e_100) | $e_1000 | - | - | $e_ratio x its 100 x 100 time | under 2 s, linear |
| loading 200 entries over an open ssh session (ms; on the computer itself: $r_local) | $r_ssh | - | - | $(ratio "$r_ssh" "$r_local") x local, $r_trips round trips | at most 1.5 x local, at most 5 round trips |
| sc start kelvand2 --wait, 100,000 entries (ms) | $start_ms | - | - | - | under 500 ms |
| boundary to the last of $tasks due tasks, each writing 1 KiB, run history on (ms) | $o_last | - | - | - | at most 500 ms |
| end of the last of those tasks to all $tasks runs recorded (ms) | $o_record | - | - | - | within 1 s |
| boundary to the last of $tasks due tasks, each mailed (ms; mail.on=always) | $m_last | - | - | $(ratio "$m_last" "$(med "$k_last")") x the row without mail | at most 1.5 x the row without mail |
| boundary to the last of those $tasks mails in the mailbox (ms) | $m_mailed | - | - | - | - |
REPORT
