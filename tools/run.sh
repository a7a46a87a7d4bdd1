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
