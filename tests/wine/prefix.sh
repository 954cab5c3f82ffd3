#!/usr/bin/env bash
# The Wine prefix that the Wine tier's tests share, made once per ctest run under the build
# tree, and its server, which ends with the run.
# Usage: tests/wine/prefix.sh make PREFIX [PROGRAM]   a fresh prefix, and its server started
#                                   to stay; fails at once when PROGRAM (the Windows build's
#                                   Stitchline.exe) is missing
#        tests/wine/prefix.sh end PREFIX    ends that server, and every Wine process with it
# Wine's own services outlive the process that started them and inherit its descriptors, so
# everything they print goes to PREFIX.log, never to a pipe that ctest would wait on.
set -euo pipefail
what="${1:?usage: $0 make|end PREFIX}"
prefix="${2:?usage: $0 make|end PREFIX}"
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe="
loader="$(command -v wine64 || echo /usr/lib/wine/wine64)"
server="$(command -v wineserver || echo /usr/lib/wine/wineserver)"
log="$prefix.log"
case "$what" in
  make)
    # Wine's desktop process, started here, draws every program's windows on this display
    # until the server ends: each test must use the same one.
    if [ -z "${STITCHLINE_TEST_DISPLAY:-}" ]; then
      echo "the wine tier needs the display all tests share, in STITCHLINE_TEST_DISPLAY: run it through ./test, or start one with scripts/xvfb.sh" >&2
      exit 1
    fi
    export DISPLAY="$STITCHLINE_TEST_DISPLAY"
    if [ -n "${3:-}" ] && [ ! -f "$3" ]; then
      echo "$3 is missing: build it with scripts/build.sh --windows" >&2
      exit 1
    fi
    "$server" -k >/dev/null 2>&1 </dev/null || true
    rm -rf "$prefix"
    mkdir -p "$prefix"
    : >"$log"
    # Persistent until killed: each test's program then finds it and its services running.
    "$server" -p >>"$log" 2>&1 </dev/null
    start=$(date +%s%N)
    "$loader" wineboot -i >>"$log" 2>&1 </dev/null
    echo "prefix $prefix made in $(( ($(date +%s%N) - start) / 1000000 )) ms"
    ;;
  end)
    "$server" -k >>"$log" 2>&1 </dev/null || true
    echo "the Wine server of $prefix is ended"
    ;;
  *) echo "usage: $0 make|end PREFIX" >&2; exit 2 ;;
esac
