#!/usr/bin/env bash
# Shows Stitchline at work on a private Xvfb: a few clicks and a drag sent as real input, a
# screenshot of its window, then Escape. Usage: scripts/demo.sh <bin-dir> <screenshot.png>
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bindir="$1"
shot="$2"
# shellcheck source=scripts/xvfb.sh
source "$root/scripts/xvfb.sh"
start_private_display
cd "$bindir"
./Stitchline &
app=$!

# Waits until the program has handled the input sent so far: its main thread is back in
# GLFW's event wait (poll over more than one descriptor, no timeout; Xlib's waits for a
# reply poll the connection alone), seen twice with a round trip to the server before each
# look, so that nothing the input caused is still on its way to it. Every xdotool call
# syncs with the server before it exits.
wait_idle() {
  local seen=0 tries nr count timeout
  for tries in $(seq 1 5000); do
    xdotool getmouselocation >/dev/null
    # /proc/PID/syscall: the number (7 is poll on x86_64) and the arguments, while blocked.
    read -r nr _ count timeout _ <"/proc/$app/syscall" || return 1
    if [ "$nr" = 7 ] && [ $((count)) -ge 2 ] && [ "$timeout" = 0xffffffff ]; then
      seen=$((seen + 1))
      [ "$seen" -ge 2 ] && return 0
    else
      seen=0
    fi
  done
  echo "demo: Stitchline did not settle" >&2
  return 1
}

window="$(timeout 20 xdotool search --sync --onlyvisible --pid "$app" | head -n 1)"
wait_idle
# The program asks where the pointer is when it handles a press, so the pointer stays until
# the press has been handled.
for point in "150 450" "300 150" "500 400" "650 200"; do
  read -r x y <<<"$point"
  xdotool mousemove --window "$window" "$x" "$y" click 1
  wait_idle
done
# A right-button drag of the second point.
xdotool mousemove --window "$window" 300 150 mousedown 3
wait_idle
for step in 1 2 3 4 5 6; do
  xdotool mousemove --window "$window" $((300 + step * 10)) $((150 + step * 30))
done
xdotool mouseup 3
wait_idle
import -window "$window" "$shot"
echo "Screenshot: $shot"
xdotool key Escape
wait "$app"
