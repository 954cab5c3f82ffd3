# shellcheck shell=bash
# Sourced by the scripts that make Wine prefixes (tests/wine/prefix.sh, scripts/wine_tests.sh):
# what a prefix's Wine server leaves behind when it ends, cleared away.

# end_wine_strays PREFIX: the Wine processes of PREFIX still there once its server has ended,
# killed. One that was starting as its server ended (wineboot's services start theirs for
# seconds after wineboot returns) can wait for ever on a reply that will not come, holding
# whatever it inherited: one was seen 40 minutes on, a ctest log still open. They are ours:
# this user's, run from Wine's own folder, with WINEPREFIX naming PREFIX.
end_wine_strays() {
  local exe file environs=()
  while IFS= read -r exe; do
    environs+=("${exe%/exe}/environ")
  done < <(find /proc -mindepth 2 -maxdepth 2 -name exe -user "$(id -u)" -lname '/usr/lib/wine/*' \
    2>/dev/null)
  [ "${#environs[@]}" -gt 0 ] || return 0
  while IFS= read -r file; do
    file="${file#/proc/}"
    kill -KILL "${file%/environ}" 2>/dev/null || true
  done < <(grep -lzxF -- "WINEPREFIX=$1" "${environs[@]}" 2>/dev/null)
}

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
