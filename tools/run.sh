#!/usr/bin/env bash
# Builds the product and runs it on its embedded default: one computer root
# in a folder (.run/root), its SQLite registry, no other server.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bash "$here/tools/deps.sh"
build=${BUILD_DIR:-$here/build}
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)"
root=${PLATFORM_ROOT:-$here/.run/root}
export PLATFORM_ROOT=$root
ctl="$build/bin/platformctl"
"$ctl" init
echo "Computer root: $root"
echo "Computer name: $("$ctl" reg query 'SYSTEM\CurrentControlSet\Control\ComputerName\ComputerName' --value ComputerName | cut -f3)"
"$ctl" reg query 'SYSTEM\CurrentControlSet\Services' || true

# The computer's service manager in the background (one per root), with the
# cron service installed into it and started.
pidfile="$root/platformd.pid"
if ! { [ -f "$pidfile" ] && kill -0 "$(cat "$pidfile")" 2>/dev/null; }; then
    rm -f "$root/run/scm.sock"
    nohup "$build/bin/platformd" --root "$root" >>"$root/platformd.out" 2>&1 &
    echo $! >"$pidfile"
    for _ in $(seq 50); do [ -S "$root/run/scm.sock" ] && break; sleep 0.1; done
fi
echo "platformd: process $(cat "$pidfile"), log $root/platformd.out (stop: kill $(cat "$pidfile"))"
bash "$here/tools/install-kelvand.sh" "$build" || true
"$ctl" sc start kelvand2 --wait >/dev/null 2>&1 || true
"$ctl" sc query kelvand2

# The schedule editor on this computer, when there is a display to show it on.
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -x "$build/bin/kelvedit2" ]; then
    "$build/bin/kelvedit2" || echo "kelvedit2 ended with status $?"
fi
