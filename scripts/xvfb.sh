# shellcheck shell=bash
# Sourced by ./test, scripts/stress.sh and scripts/demo.sh: the display they use.
#   start_private_display  starts an Xvfb on a number the server picks itself (-displayfd),
#                          exports DISPLAY, and stops the server when the shell exits.
#   use_test_display       the tests' display: the one STITCHLINE_TEST_DISPLAY names, or else
#                          a private Xvfb, whatever DISPLAY says; exports both variables, so
#                          every test process of the run shares it.
# The tests move the pointer and type into their display, so a display someone works on is
# used only when it is named on purpose.

stitchline_xvfb_pid=""
stitchline_xvfb_dir=""
stitchline_xvfb_trapped=false

stop_private_display() {
  if [ -n "$stitchline_xvfb_pid" ]; then
    kill "$stitchline_xvfb_pid" 2>/dev/null || true
    wait "$stitchline_xvfb_pid" 2>/dev/null || true
    stitchline_xvfb_pid=""
  fi
  if [ -n "$stitchline_xvfb_dir" ]; then
    rm -rf "$stitchline_xvfb_dir"
  fi
  stitchline_xvfb_dir=""
}

# Adds stop_private_display to the end of the EXIT trap the shell already has: a caller's own
# clean-up is kept, not replaced, and runs first, while the display is still there.
stitchline_trap_exit() {
  [ "$stitchline_xvfb_trapped" = true ] && return 0
  local previous words
  previous="$(trap -p EXIT)"
  if [ -n "$previous" ]; then
    # trap -p prints a command that sets the trap again, quoted: trap -- 'text' EXIT.
    eval "words=($previous)"
    previous="${words[2]}"
  fi
  trap -- "${previous:+$previous; }stop_private_display" EXIT
  stitchline_xvfb_trapped=true
}

# Starts Xvfb and exports DISPLAY; returns non-zero if no server came up.
start_private_display() {
  stop_private_display
  stitchline_trap_exit
  stitchline_xvfb_dir="$(mktemp -d)"
  local numfile="$stitchline_xvfb_dir/display"
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset \
    3>"$numfile" >"$stitchline_xvfb_dir/log" 2>&1 &
  stitchline_xvfb_pid=$!
  local number
  for _ in $(seq 1 200); do
    # The number is written, with its line end, once the server accepts clients.
    if [ "$(wc -l <"$numfile")" -ge 1 ]; then
      number="$(head -n 1 "$numfile")"
      export DISPLAY=":$number"
      return 0
    fi
    kill -0 "$stitchline_xvfb_pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "Could not start Xvfb:" >&2
  cat "$stitchline_xvfb_dir/log" >&2 || true
  stop_private_display
  return 1
}

use_test_display() {
  if [ -n "${STITCHLINE_TEST_DISPLAY:-}" ]; then
    export DISPLAY="$STITCHLINE_TEST_DISPLAY"
    echo "Tests run on $DISPLAY, named by STITCHLINE_TEST_DISPLAY: they move its pointer and type into it."
    return 0
  fi
  start_private_display || return 1
  export STITCHLINE_TEST_DISPLAY="$DISPLAY"
}
