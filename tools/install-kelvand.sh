#!/usr/bin/env bash
# Installs the built kelvand2 on a computer root, as setup would: copies it to
# the system directory as kelvand2.exe (the event source's EventMessageFile
# names that file) and runs its -install from there. The root's platformd
# should be running, or the registration with the manager is skipped (the
# registry keys are made either way).
#   tools/install-kelvand.sh [BUILD_DIR]      (PLATFORM_ROOT names the root)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${BUILD_DIR:-$here/build}}
ctl="$build/bin/platformctl"
program=$("$ctl" path '%SystemRoot%\System32\kelvand2.exe')
mkdir -p "$(dirname "$program")"
# A copy beside the running one, then a rename: a running service keeps its file.
cp "$build/bin/kelvand2" "$program.new"
mv -f "$program.new" "$program"
"$program" -install
