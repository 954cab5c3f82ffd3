#!/usr/bin/env bash
# A Wine start whose heap the kernel has put where Windows' layout fixes Wine's shared user data
# (0x7ffe0000): it must start all the same. Wine's loader reserves that page before the heap can
# reach it only through its preloader (Debian's wine64-preloader); without it, this start ends
# at once with "failed to map the shared user data: c0000018". The address space is not
# randomized, so the heap's place, and this test, do not depend on chance.
# Usage (in a prefix, as tests/wine/prefix.sh group runs it): heap_moved.sh MOVER WINE_LOADER
set -uo pipefail
mover="${1:?usage: $0 MOVER WINE_LOADER}"
loader="${2:?usage: $0 MOVER WINE_LOADER}"
# A file, not a pipe: the Wine services this start brings up keep its descriptors.
out="$(mktemp)" || exit 1
trap 'rm -f "$out"' EXIT
setarch "$(uname -m)" -R env LD_PRELOAD="$mover" WINEDEBUG=err+all,-fixme \
  "$loader" cmd /c echo started >"$out" 2>&1 </dev/null
status=$?
if [ "$status" -ne 0 ] || ! grep -q '^started' "$out"; then
  echo "Wine did not start with its heap over the shared user data page (status $status):" >&2
  tr -d '\r' <"$out" >&2
  exit 1
fi
echo "Wine started with its heap moved over 0x7ffe0000: the page was reserved first"
