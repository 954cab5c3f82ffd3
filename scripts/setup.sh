#!/usr/bin/env bash
# Installs the Debian packages Stitchline needs, and nothing twice: a package that is there is
# not installed again, and nothing is asked interactively.
# Usage: scripts/setup.sh [run|test]
#   run   what building and running the program needs, the headless demo included (./run)
#   test  that, and what building and running every test needs (./test; the default)
set -euo pipefail
purpose="${1:-test}"

run_packages=(
  cmake ninja-build g++ pkg-config
  libglfw3-dev libglew-dev libgl-dev libgl1-mesa-dri
  xvfb xauth xdotool imagemagick # the demo on a private display, and its screenshot
  librsvg2-bin # with imagemagick: the icons and the window's own icon, drawn by the build
)
test_packages=(
  libx11-dev libxtst-dev zlib1g-dev libgtest-dev
  apitrace valgrind locales
  clang libclang-rt-14-dev clang-tidy clang-format cppcheck shellcheck
  ccache # a second checkout on this machine compiles little again
  desktop-file-utils appstream lintian groff-base man-db dpkg-dev # the desktop files, the manual page, the package
  devscripts libglib2.0-bin # hardening-check on the packaged program; gio launch of the desktop entry
  python3-debian mandoc # the package's copyright file as DEP-5 parsers read it; the manual page's lint
  python3 # scripts/clang_tidy_cached.py, clang-tidy over each translation unit once, cached
  vim emacs-nox nano rsync git # the editors and copying tools whose saves the reload tests make
  g++-mingw-w64-x86-64-posix wine wine64 zip # the Windows build, its tests under Wine, its zip
  weston xwayland libegl-mesa0 libwayland-egl1 libwayland-cursor0 libxkbcommon0 # the Wayland tests, and what GLFW's Wayland library (unpacked, not installed) needs
)
packages=("${run_packages[@]}")
case "$purpose" in
  run) ;;
  test) packages+=("${test_packages[@]}") ;;
  *) echo "usage: $0 [run|test]" >&2; exit 2 ;;
esac

if [ "$(id -u)" -eq 0 ]; then
  as_root=()
elif command -v sudo >/dev/null 2>&1; then
  as_root=(sudo -n)
else
  as_root=(false)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing missing packages: ${missing[*]}"
  if [ "${as_root[0]:-}" = false ]; then
    echo "Installing these needs root or sudo: ${missing[*]}" >&2
    exit 1
  fi
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# A locale whose tolower differs from C's, for the loader's locale test.
if [ "$purpose" = test ] && ! locale -a 2>/dev/null | grep -qx 'tr_TR.utf8'; then
  echo "Generating the locale tr_TR.UTF-8"
  if [ "${as_root[0]:-}" = false ]; then
    echo "Generating it needs root or sudo" >&2
    exit 1
  fi
  "${as_root[@]}" localedef -i tr_TR -f UTF-8 tr_TR.UTF-8
fi
