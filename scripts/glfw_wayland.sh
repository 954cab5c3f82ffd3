#!/usr/bin/env bash
# Unpacks GLFW's native Wayland library from Debian's libglfw3-wayland into a folder of the
# build tree, for the Wayland test; it is never installed, since it conflicts with libglfw3,
# which the program is built against. The package is the same version as the installed
# libglfw3 (same soname, libglfw.so.3), fetched by apt, which checks it as it checks any.
# Usage: scripts/glfw_wayland.sh DIR
#   DIR/libglfw.so.3 is the library; where it cannot be had, DIR/unavailable.txt says why and
#   this exits 0, so that the build goes on and the test skips with that reason.
set -uo pipefail
dir="${1:?usage: $0 DIR}"
mkdir -p "$dir"
rm -f "$dir/unavailable.txt"

unavailable() {
  printf '%s\n' "$*" >"$dir/unavailable.txt"
  echo "glfw_wayland: $*" >&2
  exit 0
}

version="$(dpkg-query -W -f='${Version}' libglfw3 2>/dev/null)" ||
  unavailable "libglfw3 is not installed, so the version of libglfw3-wayland to match is unknown"
work="$(mktemp -d "$dir/fetch.XXXXXX")"
trap 'rm -rf "$work"' EXIT
# Run as root, apt warns that its sandbox user cannot write here and downloads as root: no
# failure. Only its errors are kept for the reason.
if ! log="$(cd "$work" && apt-get download -q "libglfw3-wayland=$version" 2>&1)"; then
  unavailable "libglfw3-wayland $version could not be downloaded: $(printf '%s' "$log" | grep -E '^E:' | head -n 3 | tr '\n' ' ')"
fi
deb="$(find "$work" -maxdepth 1 -name 'libglfw3-wayland_*.deb' -print -quit)"
[ -n "$deb" ] || unavailable "apt-get download left no libglfw3-wayland package: $log"
dpkg-deb -x "$deb" "$work/root" || unavailable "dpkg-deb could not unpack $deb"
lib="$(find "$work/root" -name 'libglfw.so.3.*' -type f -print -quit)"
[ -n "$lib" ] || unavailable "libglfw3-wayland $version holds no libglfw.so.3.*"
# The real file under the soname: LD_LIBRARY_PATH=DIR then finds it for libglfw.so.3.
if ! cp "$lib" "$dir/libglfw.so.3.new" || ! mv "$dir/libglfw.so.3.new" "$dir/libglfw.so.3"; then
  unavailable "could not copy $lib into $dir"
fi
