# Sourced by ./run and ./test: gives the session a display. When DISPLAY is unset it starts
# a private Xvfb on a number the server picks itself (-displayfd) and stops it on exit.

stitchline_xvfb_pid=""
stitchline_xvfb_dir=""

stop_private_display() {
  if [ -n "$stitchline_xvfb_pid" ]; then
    kill "$stitchline_xvfb_pid" 2>/dev/null || true
    wait "$stitchline_xvfb_pid" 2>/dev/null || true
    stitchline_xvfb_pid=""
  fi
  [ -n "$stitchline_xvfb_dir" ] && rm -rf "$stitchline_xvfb_dir"
  stitchline_xvfb_dir=""
}

# Starts Xvfb and exports DISPLAY; returns non-zero if no server came up.
start_private_display() {
  stitchline_xvfb_dir="$(mktemp -d)"
  local numfile="$stitchline_xvfb_dir/display"
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset \
    3>"$numfile" >"$stitchline_xvfb_dir/log" 2>&1 &
  stitchline_xvfb_pid=$!
  trap stop_private_display EXIT
  local i
  for i in $(seq 1 200); do
    # The number is written, with its line end, once the server accepts clients.
    if [ "$(wc -l <"$numfile")" -ge 1 ]; then
      export DISPLAY=":$(head -n 1 "$numfile")"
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
