#!/usr/bin/env bash
# Configures a build directory and brings it up to date; a current build does nothing.
# Usage: scripts/build.sh [dir [--target name] [-DNAME=VALUE...]]   (dir defaults to build/)
# The directory is configured when it has no cache yet, or again when an option given here
# differs from the value in its cache. CC and CXX choose the compilers of a new directory.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
dir="${1:-$root/build}"
shift || true
target=()
options=()
while [ $# -gt 0 ]; do
  case "$1" in
    --target) target=(--target "$2"); shift 2 ;;
    *) options+=("$1"); shift ;;
  esac
done

configure=false
if [ ! -f "$dir/CMakeCache.txt" ]; then
  configure=true
else
  for o in "${options[@]}"; do
    if [[ "$o" =~ ^-D([A-Za-z0-9_]+)(:[A-Z]+)?=(.*)$ ]]; then
      current="$(sed -n "s/^${BASH_REMATCH[1]}:[A-Z]*=//p" "$dir/CMakeCache.txt" | head -n 1)"
      [ "$current" = "${BASH_REMATCH[3]}" ] || configure=true
    fi
  done
fi
if [ "$configure" = true ]; then
  cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${options[@]}"
fi
cmake --build "$dir" -j "$(nproc)" "${target[@]}"
