#!/usr/bin/env bash
# Builds everything and runs the whole test suite; then reports the tests
# skipped and why, and fails when a fixture tools/deps.sh installs was
# skipped or when the tests left a process or a folder behind.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bash "$here/tools/deps.sh"
build=${BUILD_DIR:-$here/build}
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" -j "$(nproc)"
cd "$build"
# Every test makes its folders in this run's own folder (TMPDIR), so that
# two runs on one machine never meet and whatever a run leaves is its own.
run=$(mktemp -d /tmp/kv-suite.XXXXXX)
chmod 1777 "$run" # as /tmp: tests that run as other accounts reach their folders
status=0
TMPDIR=$run ctest --output-on-failure -j "${CTEST_JOBS:-$(nproc)}" --timeout 300 || status=1
bash "$here/tools/test-skips.sh" "$build" || status=1
if ! bash "$here/tools/test-leftovers.sh" --kill "$run"; then
    echo "FAILED: the tests left the processes or folders above behind"
    status=1
fi
rm -rf "$run"
exit $status
