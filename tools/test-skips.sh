#!/usr/bin/env bash
# The tests a run of ctest skipped, and why:
#   tools/test-skips.sh BUILD_DIR
# reads the run's log (Testing/Temporary/LastTest.log), prints how many
# tests were skipped and, for each reason (the skip's message), how many
# and which. A skip whose message begins "fixture missing:" says that a
# fixture tools/deps.sh installs, or a program this build makes, was not
# there: CI must run those tests, so the exit status is then 1. Any other
# reason is a facility this machine cannot provide (root, a mount, a
# sanitizer build), and is only reported.
set -euo pipefail
if [ $# -ne 1 ]; then
    echo "usage: test-skips.sh BUILD_DIR" >&2
    exit 2
fi
log="$1/Testing/Temporary/LastTest.log"
if [ ! -r "$log" ]; then
    echo "test-skips.sh: no test log at $log" >&2
    exit 2
fi
# One "REASON<TAB>TEST" line per skipped test. GoogleTest prints the skip
# as "FILE:LINE: Skipped", the message on the next lines, then
# "[  SKIPPED ] TEST (N ms)".
skips=$(awk '
    /^[0-9]+\/[0-9]+ Test: / { reason = ""; taking = 0; seen = 0; next }
    taking == 1 { reason = $0; taking = 0; next }
    /: Skipped$/ { taking = 1; seen = 1; next }
    /^\[  SKIPPED \] / && seen == 1 {
        if (reason == "") reason = "(no reason given)"
        printf "%s\t%s\n", reason, $4
        reason = ""
        seen = 0
    }
' "$log" | sort -u)
count=$(printf '%s' "$skips" | grep -c . || true)
echo "Skipped tests: $count"
status=0
if [ "$count" -gt 0 ]; then
    printf '%s\n' "$skips" | cut -f1 | sort | uniq -c | sort -rn | while read -r n reason; do
        echo "  $n  $reason"
        printf '%s\n' "$skips" | awk -F'\t' -v r="$reason" '$1 == r { print "       " $2 }'
    done
    if printf '%s\n' "$skips" | cut -f1 | grep -q '^fixture missing:'; then
        echo "FAILED: a fixture that tools/deps.sh installs was skipped (see \"fixture missing:\" above)"
        status=1
    fi
fi
exit $status
