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
window="$(timeout 20 xdotool search --sync --onlyvisible --pid "$app" | head -n 1)"
# The program asks where the pointer is when it handles a press, so each press gets a moment
# before the pointer moves on.
pause() { sleep 0.3; }
for point in "150 450" "300 150" "500 400" "650 200"; do
  read -r x y <<<"$point"
  xdotool mousemove --window "$window" "$x" "$y" click 1
  pause
done
# A right-button drag of the second point.
xdotool mousemove --window "$window" 300 150 mousedown 3
pause
for step in 1 2 3 4 5 6; do
  xdotool mousemove --window "$window" $((300 + step * 10)) $((150 + step * 30))
  sleep 0.05
done
xdotool mouseup 3
pause
import -window "$window" "$shot"
echo "Screenshot: $shot"
xdotool key Escape
wait "$app"
