#!/usr/bin/env bash
# scripts/xvfb.sh as ./test and scripts/stress.sh use it: the tests' display is a private
# Xvfb whatever DISPLAY says, or the one STITCHLINE_TEST_DISPLAY names; the clean-up it adds
# to the EXIT trap keeps the caller's own, and stops the server.
# Usage: tests/scripts/xvfb_test.sh <checkout>
set -uo pipefail
checkout="$1"
work="$(mktemp -d)" || exit 1
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }

# A shell that sets its own EXIT trap first, then takes the tests' display and exits.
# shellcheck disable=SC2016 # expanded by the inner shell
env DISPLAY=:no-such-display STITCHLINE_TEST_DISPLAY= bash -c '
  trap "echo caller-trap-ran >\"$1/trap\"" EXIT
  source "$2/scripts/xvfb.sh"
  use_test_display || exit 1
  echo "$DISPLAY $STITCHLINE_TEST_DISPLAY $stitchline_xvfb_pid" >"$1/display"
  xdotool getdisplaygeometry >"$1/geometry" 2>&1
' _ "$work" "$checkout" || fail "use_test_display without a named display"
read -r display named pid <"$work/display" || true
[[ "${display:-}" =~ ^:[0-9]+$ ]] || fail "DISPLAY is '${display:-}', not a private server's"
[ "${named:-}" = "${display:-}" ] || fail "STITCHLINE_TEST_DISPLAY '${named:-}' is not DISPLAY '${display:-}'"
grep -qE '^[0-9]+ [0-9]+$' "$work/geometry" || fail "no server on $display: $(cat "$work/geometry")"
[ "$(cat "$work/trap" 2>/dev/null)" = caller-trap-ran ] || fail "the caller's EXIT trap did not run"
# The server is stopped before the shell is gone, and the shell has been waited for.
if [ -n "${pid:-}" ] && kill -0 "$pid" 2>/dev/null; then
  fail "Xvfb $pid still runs after the shell exited"
  kill "$pid"
fi

# A named display is used as it is, and no server is started.
# shellcheck disable=SC2016 # expanded by the inner shell
env DISPLAY=:no-such-display STITCHLINE_TEST_DISPLAY=:4711 bash -c '
  source "$2/scripts/xvfb.sh"
  use_test_display >/dev/null || exit 1
  echo "$DISPLAY ${stitchline_xvfb_pid:-none}" >"$1/named"
' _ "$work" "$checkout" || fail "use_test_display with a named display"
[ "$(cat "$work/named")" = ":4711 none" ] || fail "named display: $(cat "$work/named")"

[ "$failures" -eq 0 ] && echo "xvfb.sh: all checks passed"
[ "$failures" -eq 0 ]
