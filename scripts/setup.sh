#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing Stitchline need.
# A package that is already there is not installed again; nothing is asked interactively.
set -euo pipefail

packages=(
  cmake make g++ pkg-config
  libglfw3-dev libglew-dev libgl-dev libgl1-mesa-dri libx11-dev libxtst-dev
  libgtest-dev libbenchmark-dev
  xvfb xauth xdotool x11-apps apitrace imagemagick
  clang libclang-rt-14-dev clang-tidy clang-format cppcheck valgrind desktop-file-utils
  appstream lintian groff-base man-db dpkg-dev   # checking the metainfo, the manual page and the package
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing missing packages: ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then
  as_root=()
elif command -v sudo >/dev/null 2>&1; then
  as_root=(sudo -n)
else
  echo "These packages are missing and installing them needs root or sudo: ${missing[*]}" >&2
  exit 1
fi
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
