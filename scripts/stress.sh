#!/usr/bin/env bash
# Runs the plain tree's whole suite RUNS times back to back, as ./test does (its wine tier
# too, against build-windows/, which is built first), to show that it
# passes every time; with --load, every CPU this script may use is kept busy meanwhile. One
# line per run, failed tests named; the logs of failed runs are kept in build/stress-logs/,
# each with the evidence folders its failed tests left. Ends with "N passed, N failed",
# counting runs. Each test process starts a private Xvfb of its own, whatever DISPLAY says,
# unless STITCHLINE_TEST_DISPLAY names a display, which the tests then share (scripts/xvfb.sh).
# Stopped by SIGTERM or SIGINT, it ends the ctest it started, tests and all, and prints the
# summary of the runs it finished.
# Usage: scripts/stress.sh RUNS [--load]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
usage() { echo "usage: $0 RUNS [--load]" >&2; exit 2; }
if [ $# -lt 1 ] || ! [[ "$1" =~ ^[1-9][0-9]*$ ]]; then
  usage
fi
runs="$1"
load=false
if [ $# -ge 2 ]; then
  [ "$2" = --load ] || usage
  load=true
fi

"$root/scripts/build.sh" "$root/build" -DSTITCHLINE_BUILD_TESTS=ON -DSTITCHLINE_BUILD_BENCH=ON \
  >/dev/null
# The suite's wine tier runs the Windows build's program (tests/wine/).
"$root/scripts/build.sh" --windows "$root/build-windows" >/dev/null
cpus="$(nproc)" # the CPUs this process may run on, as taskset leaves them

hogs=()
ctest_pid=""
work="$(mktemp -d)"
stopped=""
run=0
passed=0
failed=0
finish() {
  # ctest runs in a process group of its own, its tests with it: stopped, this script takes
  # them all along instead of leaving them to run on against a display that is gone.
  if [ -n "$ctest_pid" ]; then
    kill -TERM -- "-$ctest_pid" 2>/dev/null || true
    wait "$ctest_pid" 2>/dev/null || true
  fi
  if [ ${#hogs[@]} -gt 0 ]; then
    kill "${hogs[@]}" 2>/dev/null || true
    wait "${hogs[@]}" 2>/dev/null || true
  fi
  rm -rf "$work"
  if [ -n "$stopped" ]; then
    echo "stress: stopped by $stopped during run $run/$runs, which is not counted"
    echo "$passed passed, $failed failed"
  fi
}
trap finish EXIT
# A signal ends the script, and so runs finish; 128 + the signal's number, as a shell would.
trap 'stopped=SIGINT; exit 130' INT
trap 'stopped=SIGTERM; exit 143' TERM
# shellcheck source=scripts/xvfb.sh
source "$root/scripts/xvfb.sh"
if [ -n "${STITCHLINE_TEST_DISPLAY:-}" ]; then
  use_test_display
fi
if [ "$load" = true ]; then
  for _ in $(seq 1 "$cpus"); do
    bash -c 'while :; do :; done' &
    hogs+=($!)
  done
  echo "stress: $runs runs with $cpus busy loops beside them, ctest -j $cpus"
else
  echo "stress: $runs runs, ctest -j $cpus"
fi

# Only this invocation's failures are kept, so an old log is never read as a new one.
rm -rf "$root/build/stress-logs"
for run in $(seq 1 "$runs"); do
  log="$work/run-$run.log"
  start=$SECONDS
  # In the background, so that a signal is handled at once rather than after the run; setsid
  # gives ctest a process group of its own (its pid is the group's id).
  (cd "$root/build" && exec setsid ctest --output-on-failure -j "$cpus") >"$log" 2>&1 &
  ctest_pid=$!
  code=0
  wait "$ctest_pid" || code=$?
  ctest_pid=""
  if [ "$code" -eq 0 ]; then
    passed=$((passed + 1))
    echo "run $run/$runs: passed in $((SECONDS - start)) s"
  else
    failed=$((failed + 1))
    names="$(sed -n '/The following tests FAILED:/,$ s/^[[:space:]]*[0-9]* - \(.*\)$/\1/p' "$log" |
      paste -sd, - | sed 's/,/, /g')"
    mkdir -p "$root/build/stress-logs"
    cp "$log" "$root/build/stress-logs/"
    # Each failed test's evidence: the next run's tests clear their folders when they start.
    evidence=""
    if [ -d "$root/build/test-artifacts" ] && [ -n "$(ls -A "$root/build/test-artifacts")" ]; then
      cp -r "$root/build/test-artifacts" "$root/build/stress-logs/run-$run-evidence"
      evidence=", evidence in build/stress-logs/run-$run-evidence/"
    fi
    echo "run $run/$runs: FAILED in $((SECONDS - start)) s: ${names:-see the log}" \
      "(build/stress-logs/run-$run.log$evidence)"
  fi
done
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
