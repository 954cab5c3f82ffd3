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

# "r g b" of one pixel of the window, as the screen shows it.
pixel() {
  import -window "$window" -crop "1x1+$1+$2" -depth 8 txt:- 2>/dev/null |
    sed -n -E 's/^0,0: \(([0-9]+),([0-9]+),([0-9]+).*/\1 \2 \3/p'
}
dark() { local r g b; read -r r g b <<<"$(pixel "$1" "$2")"; [ -n "$b" ] && [ "$r" -lt 60 ] && [ "$g" -lt 60 ] && [ "$b" -lt 60 ]; }
white() { [ "$(pixel "$1" "$2")" = "255 255 255" ]; }
# Each step waits until the window shows that the program has handled it: the program asks
# where the pointer is when it handles a press, so the pointer must not move on before.
until_shown() {
  for _ in $(seq 1 600); do
    "$@" && return 0
    kill -0 "$app" 2>/dev/null || break
    sleep 0.05
  done
  echo "demo: Stitchline did not show: $*" >&2
  return 1
}

window="$(timeout 20 xdotool search --sync --onlyvisible --pid "$app" | head -n 1)"
until_shown white 400 300
for point in "150 450" "300 150" "500 400" "650 200"; do
  read -r x y <<<"$point"
  xdotool mousemove --window "$window" "$x" "$y" click 1
  until_shown dark "$x" "$y"
done
# A right-button drag of the second point, picked 3 pixels to its right: the point jumps
# under the pointer, and its left edge shows the pick has been handled.
xdotool mousemove --window "$window" 303 150 mousedown 3
until_shown white 297 150
for step in 1 2 3 4 5 6; do
  xdotool mousemove --window "$window" $((303 + 57 * step / 6)) $((150 + 30 * step))
done
xdotool mouseup 3
until_shown dark 360 330
until_shown white 303 150
import -window "$window" "$shot"
echo "Screenshot: $shot"
xdotool key Escape
wait "$app"
