#!/usr/bin/env bash
# The Windows build's own tests (windows_unit_tests.exe: the watcher, the file's state and
# the file's reading through Windows' calls) under Wine, in a Wine prefix of the build tree's
# own, made afresh for each run. Its server, and every Wine process with it, ends with the run.
# Usage: scripts/wine_tests.sh [windows-build-dir]   (build-windows/ by default)
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)" || exit 1
# shellcheck source=scripts/wine_leftovers.sh
. "$root/scripts/wine_leftovers.sh" || exit 1
tree="$(cd "${1:-$root/build-windows}" && pwd)" || exit 1
program="$tree/bin/windows_unit_tests.exe"
if [ ! -f "$program" ]; then
  echo "$program is missing: build it with scripts/build.sh --windows" >&2
  exit 1
fi
export WINEPREFIX="$tree/wine-prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe="
# Console programs only: no display is needed, and none is used.
unset DISPLAY WAYLAND_DISPLAY
loader="$(command -v wine64 || echo /usr/lib/wine/wine64)"
server="$(command -v wineserver || echo /usr/lib/wine/wineserver)"
# Wine's services outlive the process that started them and inherit its descriptors: what
# they print goes to a file, never to a pipe that the caller would wait on.
log="$WINEPREFIX.log"
out="$(mktemp)" || exit 1
trap '"$server" -k >>"$log" 2>&1 </dev/null || true; end_wine_strays "$WINEPREFIX"
  remove_wine_server_root "$WINEPREFIX"; rm -f "$out"' EXIT
"$server" -k >/dev/null 2>&1 </dev/null || true
end_wine_strays "$WINEPREFIX"
remove_wine_server_root "$WINEPREFIX"
rm -rf "$WINEPREFIX"
mkdir -p "$WINEPREFIX" || exit 1
: >"$log"
if ! "$loader" wineboot -i >>"$log" 2>&1 </dev/null; then
  echo "wineboot could not make $WINEPREFIX; its log:" >&2
  cat "$log" >&2
  exit 1
fi
"$loader" "$program" >"$out" 2>&1 </dev/null
status=$?
tr -d '\r' <"$out"
exit $status
