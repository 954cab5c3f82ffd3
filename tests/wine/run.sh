#!/usr/bin/env bash
# Runs a Windows program under Wine (STITCHLINE_TEST_LAUNCHER) with its output in a file,
# which is then printed: a Wine process started here may outlive it and hold a pipe open.
# Usage: tests/wine/run.sh PROGRAM [ARGUMENTS...]; exits with the program's status.
set -uo pipefail
out="$(mktemp)"
trap 'rm -f "$out"' EXIT
"${STITCHLINE_TEST_LAUNCHER:-wine64}" "$@" >"$out" 2>&1 </dev/null
status=$?
tr -d '\r' <"$out"
exit $status
