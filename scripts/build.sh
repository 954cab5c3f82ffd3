#!/usr/bin/env bash
# Configures a build directory and brings it up to date; a current build does nothing.
# Usage: scripts/build.sh [dir [--target name] [-DNAME=VALUE...]]   (dir defaults to build/)
#        scripts/build.sh --windows [dir [...]]   the Windows build, cross-compiled with
#                                   MinGW-w64 (dir defaults to build-windows/); its GLFW, GLEW
#                                   and GoogleTest are built first (scripts/windows_deps.sh)
#        scripts/build.sh --prune   removes the linked trees (see below) whose checkout or
#                                   link is gone
# The directory is configured when it has no cache yet, when its cache belongs to another
# source folder (a checkout copied or moved: it is cleared first), or again when an option
# given here differs from the value in its cache. CC and CXX choose the compilers of a new
# directory. With ccache installed, compiles go through it (see ccache_options below).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
linked="${XDG_CACHE_HOME:-$HOME/.cache}/stitchline-builds"

# A linked tree is an orphan once its checkout is gone (its source link leads nowhere) or the
# link in the checkout no longer leads to it (removed, or made again elsewhere): nothing
# reaches it any more, and it would keep its half a gigabyte for ever.
if [ "${1:-}" = --prune ]; then
  removed=0
  for tree in "$linked"/*; do
    if ! [[ "$(basename "$tree")" =~ ^[0-9a-f]{16}$ ]] || [ ! -d "$tree" ]; then
      continue
    fi
    link="$(cat "$tree/link" 2>/dev/null || true)"
    if [ ! -e "$tree/source" ] || { [ -n "$link" ] && [ "$(readlink "$link" 2>/dev/null)" != "$tree/build" ]; }; then
      echo "build: removing $tree (${link:-its checkout} is gone)"
      rm -rf -- "$tree"
      removed=$((removed + 1))
    fi
  done
  echo "build: removed $removed linked trees from $linked"
  exit 0
fi

windows=false
if [ "${1:-}" = --windows ]; then
  windows=true
  shift
fi
dir="${1:-$root/build$([ "$windows" = false ] || echo -windows)}"
shift || true
target=()
options=()
while [ $# -gt 0 ]; do
  case "$1" in
    --target) target=(--target "$2"); shift 2 ;;
    *) options+=("$1"); shift ;;
  esac
done

# Ninja: CMake's Makefile generator writes paths unquoted into the files it generates, so it
# cannot build in a folder whose path holds a double quote.
generator=Ninja
# Where the path holds a double quote, CMake's own compiler checks fail, and the compiler's
# dependency files name sources in a way Ninja reads as several paths. Such a build folder is
# a link to one under the user's cache, named by a hash of its path, and CMake reaches the
# checkout through a link beside it: neither path that the tools see holds the quote.
source="$root"
[[ "$dir" == /* ]] || dir="$PWD/$dir"
# The trees outlive the checkout: "scripts/build.sh --prune" removes those left behind.
if [[ "$root$dir" == *\"* ]]; then
  real="$linked/$(printf '%s' "$dir" | sha256sum | cut -c1-16)"
  mkdir -p "$real/build"
  ln -sfn "$root" "$real/source"
  printf '%s\n' "$dir" >"$real/link"
  if [ ! -L "$dir" ]; then
    [ -e "$dir" ] && { echo "build: $dir exists and is no link; remove it" >&2; exit 1; }
    ln -s "$real/build" "$dir"
  fi
  echo "build: $dir is a link to $real/build (the path holds a double quote); it stays when the checkout is deleted: scripts/build.sh --prune removes the trees whose checkout is gone"
  dir="$real/build"
  source="$real/source"
fi

# A second checkout on this machine compiles little: ccache sees the same command in every
# checkout, since paths inside it are hashed relative to it (base_dir) and the working
# directory is not hashed, and the compiler writes those relative paths into the debug
# information (-fdebug-prefix-map, added by CMakeLists.txt for a ccache launcher).
# ccache leaves the values of -ffile-prefix-map and -fdebug-prefix-map out of its hash, so an
# object compiled under other maps would be taken from the cache as it is: the namespace, made
# from the lines of CMakeLists.txt that set the maps, keeps each set of maps apart.
if command -v ccache >/dev/null 2>&1; then
  maps="$(grep -h -e '-prefix-map' "$root/CMakeLists.txt" | sha256sum | cut -c1-12)"
  launcher="env;CCACHE_BASEDIR=$source;CCACHE_NOHASHDIR=true;CCACHE_NAMESPACE=stitchline-$maps;ccache"
  options=(-DCMAKE_C_COMPILER_LAUNCHER="$launcher" -DCMAKE_CXX_COMPILER_LAUNCHER="$launcher"
    "${options[@]}")
fi

if [ "$windows" = true ]; then
  "$root/scripts/windows_deps.sh" "$dir/deps"
  options=(-DCMAKE_TOOLCHAIN_FILE="$source/windows/toolchain.cmake"
    -DSTITCHLINE_WINDOWS_DEPS="$dir/deps/prefix" "${options[@]}")
fi

cached() { sed -n "s/^$1:[A-Z]*=//p" "$dir/CMakeCache.txt" | head -n 1; }
configure=false
if [ ! -f "$dir/CMakeCache.txt" ]; then
  configure=true
elif [ "$(cached CMAKE_HOME_DIRECTORY)" != "$source" ] || [ "$(cached CMAKE_GENERATOR)" != "$generator" ]; then
  echo "build: $dir was configured for $(cached CMAKE_HOME_DIRECTORY) by $(cached CMAKE_GENERATOR); configuring it for $source by $generator"
  rm -rf "$dir/CMakeCache.txt" "$dir/CMakeFiles"
  # The lists of tests found in each test program name the programs by their old paths;
  # a program that needs no relinking would not have its list made again.
  find "$dir" -name '*_tests.cmake' -path '*\[*\]_tests.cmake' -delete
  configure=true
else
  for o in "${options[@]}"; do
    if [[ "$o" =~ ^-D([A-Za-z0-9_]+)(:[A-Z]+)?=(.*)$ ]]; then
      [ "$(cached "${BASH_REMATCH[1]}")" = "${BASH_REMATCH[3]}" ] || configure=true
    fi
  done
fi
if [ "$configure" = true ]; then
  cmake -G "$generator" -S "$source" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${options[@]}"
fi
cmake --build "$dir" -j "$(nproc)" "${target[@]}"
