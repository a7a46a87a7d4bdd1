#!/usr/bin/env bash
# What a run of the suite left behind in its temporary folder:
#   tools/test-leftovers.sh [--kill] FOLDER
# lists every process that still works in FOLDER (its program, working
# folder, an argument, an environment value or an open file lies there) and
# every file or folder left in it (but Qt's runtime folder, runtime-USER,
# which it makes there when XDG_RUNTIME_DIR is unset). Exit status 0 when there is nothing,
# 1 when something was left; with --kill the processes are ended and the
# folder emptied after they are listed.
set -uo pipefail

kill=no
if [ "${1:-}" = --kill ]; then
    kill=yes
    shift
fi
if [ $# -ne 1 ] || [ ! -d "$1" ]; then
    echo "usage: test-leftovers.sh [--kill] FOLDER" >&2
    exit 2
fi
folder=$(cd "$1" && pwd)

# The processes, one "PID COMMAND" a line (this script's own not counted).
processes() {
    local pid
    {
        find /proc/[0-9]*/exe /proc/[0-9]*/cwd /proc/[0-9]*/fd/ -maxdepth 1 \
            \( -lname "$folder" -o -lname "$folder/*" \) 2>/dev/null
        grep -lsF "$folder/" /proc/[0-9]*/cmdline /proc/[0-9]*/environ
    } | cut -d/ -f3 | sort -un | while read -r pid; do
        [ "$pid" = $$ ] && continue
        [ -r "/proc/$pid/cmdline" ] || continue
        echo "$pid $(tr '\0' ' ' 2>/dev/null < "/proc/$pid/cmdline" | cut -c1-200)"
    done
}

left_files() {
    find "$folder" -mindepth 1 -maxdepth 1 ! -name 'runtime-*' -printf '%f\n'
}

# The watchdogs of test programs that just ended may still be at work: the
# look waits for them, bounded.
left_processes=""
deadline=$((SECONDS + 30))
while :; do
    left_processes=$(processes)
    if [ -z "$left_processes" ] && [ -z "$(left_files)" ]; then
        exit 0
    fi
    [ $SECONDS -ge $deadline ] && break
    sleep 0.5
done

status=0
if [ -n "$left_processes" ]; then
    echo "processes left by tests:"
    echo "$left_processes" | sed 's/^/  /'
    status=1
fi
if [ -n "$(left_files)" ]; then
    echo "folders and files left by tests in $folder:"
    left_files | sed 's/^/  /'
    status=1
fi
if [ $kill = yes ]; then
    for _ in 1 2 3 4 5; do
        pids=$(processes | cut -d' ' -f1)
        [ -z "$pids" ] && break
        # shellcheck disable=SC2086
        kill -KILL $pids 2>/dev/null
        sleep 0.2
    done
    find "$folder" -mindepth 1 -delete 2>/dev/null || rm -rf "${folder:?}"/* "${folder:?}"/.[!.]* 2>/dev/null
fi
exit $status
