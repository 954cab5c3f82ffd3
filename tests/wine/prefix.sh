#!/usr/bin/env bash
# The Wine prefixes of the wine tier, under the build tree: one base prefix made once per ctest
# run, and for each group of tests a copy of its own, whose server ends with the group.
# Usage: tests/wine/prefix.sh make BASE PROGRAM
#            a fresh base prefix; fails at once when PROGRAM (the Windows build's
#            Stitchline.exe) is missing. Copies a run before this one left are ended first.
#        tests/wine/prefix.sh group BASE NAME COMMAND [ARGUMENTS...]
#            runs COMMAND with WINEPREFIX set to a copy of BASE of its own (BASE.copies/NAME)
#            and a Wine server of the copy's own that stays until COMMAND ends, then ends that
#            server, and every Wine process with it, and removes the copy, whatever COMMAND's
#            end; exits with COMMAND's status
#        tests/wine/prefix.sh end BASE
#            ends the server of each copy still there (a group killed outright leaves its
#            own) and removes it, and the servers' folder in TMPDIR (scripts/wine_leftovers.sh);
#            fails if a file of BASE was written since it was made, or that folder is left
# A copy is made of hard links (cp -al): BASE is about 700 MB, a copy of its bytes would take
# seconds and that space for each group. The files a program changes in place must not be
# shared: the registry (*.reg), which Wine writes in place into a file of several links
# rather than by rename, is copied. 'end' checks that nothing else was written through a link.
# Each copy has a server of its own: two groups that shared one would share Wine's desktop and
# its one keyboard focus, though each runs on a display of its own.
# Wine's own services outlive the process that started them and inherit its descriptors, so
# what they print goes to files (BASE.log, the program's own output files), never to a pipe
# that ctest would wait on.
set -uo pipefail
# shellcheck source=scripts/wine_leftovers.sh
. "$(dirname "${BASH_SOURCE[0]}")/../../scripts/wine_leftovers.sh" || exit 1
usage() {
  echo "usage: $0 make BASE PROGRAM | group BASE NAME COMMAND... | end BASE" >&2
  exit 2
}
what="${1:-}"
base="${2:-}"
if [ -z "$what" ] || [ -z "$base" ]; then usage; fi
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe="
loader=/usr/lib/wine/wine64
server=/usr/lib/wine/wineserver
copies="$base.copies"
made="$base.made" # its time is the base's: no file of it may be newer
log="$base.log"

# end_server PREFIX: its server, and every process of that prefix, ended.
end_server() {
  WINEPREFIX="$1" "$server" -k >>"$log" 2>&1 </dev/null || true
  end_wine_strays "$1"
}

end_copies() {
  local copy
  for copy in "$copies"/*; do
    [ -d "$copy" ] || continue
    end_server "$copy"
    rm -rf "$copy"
  done
}

case "$what" in
  make)
    program="${3:-}"
    [ -n "$program" ] || usage
    if [ ! -f "$program" ]; then
      echo "$program is missing: build it with scripts/build.sh --windows" >&2
      exit 1
    fi
    end_copies
    end_server "$base"
    remove_wine_server_root "$base"
    rm -rf "$base" "$made"
    mkdir -p "$base" "$copies" || exit 1
    : >"$log"
    start=$(date +%s%N)
    # wineboot needs no display; the programs of the groups bring theirs.
    if ! (unset DISPLAY WAYLAND_DISPLAY; WINEPREFIX="$base" "$loader" wineboot -i) >>"$log" 2>&1 </dev/null; then
      echo "wineboot could not make $base; its log:" >&2
      cat "$log" >&2
      exit 1
    fi
    # wineboot's work is done once it returns; ending its server (which writes the registry
    # as it goes) here saves waiting for the services it started to stop by themselves.
    end_server "$base"
    WINEPREFIX="$base" "$server" -w >>"$log" 2>&1 </dev/null || true
    touch "$made"
    echo "prefix $base made in $((($(date +%s%N) - start) / 1000000)) ms"
    ;;
  group)
    name="${3:-}"
    if [ -z "$name" ] || [ $# -lt 4 ]; then usage; fi
    shift 3
    if [ ! -f "$made" ]; then
      echo "$base has not been made (tests/wine/prefix.sh make, the fixture WinePrefixMade)" >&2
      exit 1
    fi
    copy="$copies/$name"
    end_server "$copy"
    rm -rf "$copy"
    child=""
    trap 'end_server "$copy"; rm -rf "$copy"' EXIT
    # A signal ends the group, its command first, and the trap above with it.
    trap '[ -z "$child" ] || kill -TERM "$child" 2>/dev/null; exit 143' TERM
    trap '[ -z "$child" ] || kill -INT "$child" 2>/dev/null; exit 130' INT
    start=$(date +%s%N)
    cp -al "$base" "$copy" || exit 1
    for reg in "$base"/*.reg; do
      rm -f "$copy/${reg##*/}" && cp -p "$reg" "$copy/" || exit 1
    done
    # The copy's server stays until the group ends: one that ended as the group's last
    # program did would kill, on its way out, the next program that came to it meanwhile.
    if ! WINEPREFIX="$copy" "$server" -p >>"$log" 2>&1 </dev/null; then
      echo "the Wine server of $copy would not start; $log says why" >&2
      exit 1
    fi
    echo "[ wine     ] prefix $copy made in $((($(date +%s%N) - start) / 1000000)) ms"
    # In the background, so that a signal is taken at once, not after the command's end.
    WINEPREFIX="$copy" "$@" &
    child=$!
    wait "$child"
    status=$?
    child=""
    exit "$status"
    ;;
  end)
    end_copies
    remove_wine_server_root "$base"
    left="$(wine_server_root "$base")"
    if [ -n "$left" ] && [ -e "$left" ]; then
      echo "the Wine servers' folder $left was left behind" >&2
      exit 1
    fi
    changed="$(find "$base" -type f -newer "$made" 2>/dev/null)"
    if [ -n "$changed" ]; then
      echo "files of $base were written through a copy's hard links since it was made:" >&2
      echo "$changed" >&2
      exit 1
    fi
    echo "every copy of $base ended and removed; $base itself unchanged"
    ;;
  *) usage ;;
esac
