# shellcheck shell=bash
# Sourced by the scripts that make Wine prefixes (tests/wine/prefix.sh, scripts/wine_tests.sh).
# Debian's Wine keeps a prefix's server folder (its socket and lock) under a folder of its own
# in TMPDIR, wine-XXXXXX, named in the prefix's file "wineserver", when /run/user/UID is not
# there: as on a build machine. Nothing removes that folder, so each prefix made afresh would
# leave one behind in /tmp.

# wine_server_root PREFIX: that folder's path, if PREFIX names one as Wine makes it.
wine_server_root() {
  local file="$1/wineserver" name
  [ -f "$file" ] || return 0
  name="$(head -c 64 "$file")"
  [[ "$name" =~ ^wine-[A-Za-z0-9]{6}$ ]] || return 0
  echo "${TMPDIR:-/tmp}/$name"
}

# remove_wine_server_root PREFIX: that folder removed, once every server of PREFIX (and of any
# copy that shares its "wineserver" file) has ended; a server started later makes it again.
# Only a folder of this user's, and not through a link.
remove_wine_server_root() {
  local root
  root="$(wine_server_root "$1")"
  if [ -n "$root" ] && [ -d "$root" ] && [ ! -L "$root" ] && [ -O "$root" ]; then
    rm -rf "$root"
  fi
}
