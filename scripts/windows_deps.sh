#!/usr/bin/env bash
# Builds GLFW, GLEW and GoogleTest for 64-bit Windows (MinGW-w64) as static libraries, from
# Debian's own sources: the source packages of GLFW and GLEW, fetched by apt-get through an
# APT configuration of this folder's own (its sources list, lists, cache and state; /etc is
# read, never changed), and the GoogleTest sources that libgtest-dev installs. apt-get checks
# each source package against the suite's signed Release file, as it does any package.
# Usage: scripts/windows_deps.sh DIR   (DIR/prefix then holds the libraries and headers)
# What is there already is not fetched or built again.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
dir="${1:?usage: $0 DIR}"
mkdir -p "$dir"
dir="$(cd "$dir" && pwd)"
prefix="$dir/prefix"
toolchain="$root/windows/toolchain.cmake"

if [ -f "$prefix/.complete" ]; then
  exit 0
fi

# The system's Debian suites, as deb-src lines: from the one-line sources.list and the
# deb822 .sources files alike, with the keyring each names.
apt_dir="$dir/apt"
mkdir -p "$apt_dir/sources.list.d" "$apt_dir/preferences.d" "$apt_dir/lists/partial" \
  "$apt_dir/cache/archives/partial" "$apt_dir/state"
system_sources() {
  local file
  for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$file" ] || continue
    sed -n 's/^[[:space:]]*deb[[:space:]]\+\(.*\)$/deb-src \1/p' "$file"
  done
  for file in /etc/apt/sources.list.d/*.sources; do
    [ -f "$file" ] || continue
    # One stanza per paragraph; only those of binary packages, made source ones.
    awk 'BEGIN { RS = ""; FS = "\n" }
      {
        types = ""; uris = ""; suites = ""; comps = ""; key = ""; enabled = "yes"
        for (i = 1; i <= NF; i++) {
          line = $i
          if (line ~ /^#/) continue
          split(line, kv, ":[[:space:]]*")
          name = tolower(kv[1]); value = substr(line, length(kv[1]) + 2)
          sub(/^[[:space:]]+/, "", value)
          if (name == "types") types = value
          else if (name == "uris") uris = value
          else if (name == "suites") suites = value
          else if (name == "components") comps = value
          else if (name == "signed-by") key = value
          else if (name == "enabled") enabled = tolower(value)
        }
        if (enabled == "no" || types !~ /(^|[[:space:]])deb([[:space:]]|$)/) next
        opts = key != "" ? "[signed-by=" key "] " : ""
        n = split(uris, u, /[[:space:]]+/)
        m = split(suites, s, /[[:space:]]+/)
        for (a = 1; a <= n; a++) for (b = 1; b <= m; b++)
          print "deb-src " opts u[a] " " s[b] " " comps
      }' "$file"
  done
}
system_sources | grep -E '(deb|debian)' | sort -u >"$apt_dir/sources.list"
if [ ! -s "$apt_dir/sources.list" ]; then
  echo "windows_deps: no Debian suite found in /etc/apt to fetch sources from" >&2
  exit 1
fi

apt_options=(
  -o "Dir::Etc::SourceList=$apt_dir/sources.list"
  -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d"
  -o "Dir::Etc::Preferences=$apt_dir/preferences"
  -o "Dir::Etc::PreferencesParts=$apt_dir/preferences.d"
  -o "Dir::State=$apt_dir/state"
  -o "Dir::State::Lists=$apt_dir/lists"
  -o "Dir::Cache=$apt_dir/cache"
  -o "Debug::NoLocking=true"
  # Its folders belong to whoever runs this; apt's download user may not write them.
  -o "APT::Sandbox::User=$(id -un)"
)
src="$dir/src"
mkdir -p "$src"
if [ ! -f "$apt_dir/lists/.updated" ]; then
  echo "windows_deps: reading the source lists of $(wc -l <"$apt_dir/sources.list") suites"
  apt-get "${apt_options[@]}" -qq update
  touch "$apt_dir/lists/.updated"
fi
for package in glfw3 glew; do
  if ! compgen -G "$src/$package-*/CMakeLists.txt" >/dev/null &&
     ! compgen -G "$src/$package-*/build/cmake/CMakeLists.txt" >/dev/null; then
    (cd "$src" && apt-get "${apt_options[@]}" -q source "$package")
  fi
done
glfw_src="$(compgen -G "$src/glfw3-*/CMakeLists.txt" | head -n 1)"
glew_src="$(compgen -G "$src/glew-*/build/cmake/CMakeLists.txt" | head -n 1)"
gtest_src=/usr/src/googletest
if [ ! -f "$gtest_src/CMakeLists.txt" ]; then
  echo "windows_deps: $gtest_src is missing; install libgtest-dev" >&2
  exit 1
fi

# Through ccache where it is there, as the project's own trees are (scripts/build.sh): paths
# in this folder are hashed relative to it, so a fresh checkout's libraries are the objects
# another checkout compiled (a release build: no debug information names the folder).
launcher=()
if command -v ccache >/dev/null 2>&1; then
  launch="env;CCACHE_BASEDIR=$dir;CCACHE_NOHASHDIR=true;ccache"
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER="$launch" -DCMAKE_CXX_COMPILER_LAUNCHER="$launch")
fi

# cross_build NAME SOURCE OPTIONS...: configures, builds and installs into the prefix.
cross_build() {
  local name="$1" source="$2"
  shift 2
  echo "windows_deps: building $name for Windows"
  cmake -G Ninja -S "$source" -B "$dir/build-$name" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF \
    "${launcher[@]}" "$@" >/dev/null
  cmake --build "$dir/build-$name" -j "$(nproc)" >/dev/null
  cmake --install "$dir/build-$name" >/dev/null
}
cross_build glfw "$(dirname "$glfw_src")" -DGLFW_BUILD_EXAMPLES=OFF -DGLFW_BUILD_TESTS=OFF \
  -DGLFW_BUILD_DOCS=OFF -DGLFW_INSTALL=ON
cross_build glew "$(dirname "$glew_src")" -DBUILD_UTILS=OFF -Dglew-cmake_BUILD_SHARED=OFF
cross_build googletest "$gtest_src" -DBUILD_GMOCK=OFF -Dgtest_disable_pthreads=OFF
touch "$prefix/.complete"
