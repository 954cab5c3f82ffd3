#!/usr/bin/env bash
# Installs the Debian packages Stitchline needs, and nothing twice: a package that is there is
# not installed again, and nothing is asked interactively.
# Usage: scripts/setup.sh [run|build|test] [--no-update]
#   run    what building and running the program needs, the headless demo included (./run)
#   build  that, and what building every tree of ./test needs; apt's lists are brought up to
#          date if anything test needs is missing, so that test --no-update can follow
#   test   that, and what running every test needs (./test; the default)
#   --no-update  installs from apt's lists as they are (./test's second set-up, which runs
#          beside the builds: one of them reads those lists)
set -euo pipefail
purpose="${1:-test}"
update=true
[ "${2:-}" = --no-update ] && update=false

run_packages=(
  cmake ninja-build g++ pkg-config
  libglfw3-dev libglew-dev libgl-dev libgl1-mesa-dri
  xvfb xauth xdotool imagemagick # the demo on a private display, and its screenshot
  librsvg2-bin # with imagemagick: the icons and the window's own icon, drawn by the build
)
# What the trees of ./test need to be configured and built (and clang-tidy and the fuzzing,
# which start beside the builds).
build_packages=(
  libx11-dev libxtst-dev zlib1g-dev libgtest-dev
  apitrace # its GLX wrapper, found when build/ is configured
  clang libclang-rt-14-dev clang-tidy
  ccache # a second checkout on this machine compiles little again
  python3 # scripts/clang_tidy_cached.py, clang-tidy over each translation unit once, cached
  g++-mingw-w64-x86-64-posix wine wine64 zip # the Windows build, its zip, and Wine, found when build/ is configured
  # Wine's loader reserves the addresses Windows' layout fixes before anything else is mapped
  # only through its preloader. Without it the kernel may put the loader's heap there (brk is
  # placed at random over 1 GB), and that Wine start ends at once: "failed to map the shared
  # user data: c0000018" (tests/wine/heap_moved.sh).
  wine64-preloader
  libegl-mesa0 # found when build/ is configured, for the Wayland tests
)
# What only running the tests needs.
test_packages=(
  valgrind locales clang-format cppcheck shellcheck
  desktop-file-utils appstream lintian groff-base man-db dpkg-dev # the desktop files, the manual page, the package
  devscripts libglib2.0-bin # hardening-check on the packaged program; gio launch of the desktop entry
  python3-debian mandoc # the package's copyright file as DEP-5 parsers read it; the manual page's lint
  vim emacs-nox nano rsync git # the editors and copying tools whose saves the reload tests make
  weston xwayland libwayland-egl1 libwayland-cursor0 libxkbcommon0 # the Wayland tests, and what GLFW's Wayland library (unpacked, not installed) needs
)
packages=("${run_packages[@]}")
case "$purpose" in
  run) ;;
  build) packages+=("${build_packages[@]}") ;;
  test) packages+=("${build_packages[@]}" "${test_packages[@]}") ;;
  *) echo "usage: $0 [run|build|test] [--no-update]" >&2; exit 2 ;;
esac

if [ "$(id -u)" -eq 0 ]; then
  as_root=()
elif command -v sudo >/dev/null 2>&1; then
  as_root=(sudo -n)
else
  as_root=(false)
fi

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }
missing=()
for p in "${packages[@]}"; do
  installed "$p" || missing+=("$p")
done
# The lists are updated for what test will install after build, too.
stale=${#missing[@]}
if [ "$purpose" = build ]; then
  for p in "${test_packages[@]}"; do
    installed "$p" || stale=$((stale + 1))
  done
fi
if [ "${as_root[0]:-}" = false ] && [ ${#missing[@]} -gt 0 ]; then
  echo "Installing these needs root or sudo: ${missing[*]}" >&2
  exit 1
fi
if [ "$update" = true ] && [ "$stale" -gt 0 ] && [ "${as_root[0]:-}" != false ]; then
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing missing packages: ${missing[*]}"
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
