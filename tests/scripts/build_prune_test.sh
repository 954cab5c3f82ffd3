#!/usr/bin/env bash
# scripts/build.sh --prune: of the build trees linked from checkouts whose path holds a double
# quote, it removes those that nothing reaches any more, and only those.
# Usage: tests/scripts/build_prune_test.sh <checkout>
set -uo pipefail
checkout="$1"
work="$(mktemp -d)" || exit 1
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }

cache="$work/cache/stitchline-builds"
# tree name, its checkout, the link that should lead to its build folder
make_tree() {
  mkdir -p "$cache/$1/build"
  ln -s "$2" "$cache/$1/source"
  printf '%s\n' "$3" >"$cache/$1/link"
}
mkdir -p "$work/a\"checkout" "$work/other"
make_tree 0000000000000001 "$work/a\"checkout" "$work/a\"checkout/build"
ln -s "$cache/0000000000000001/build" "$work/a\"checkout/build"
make_tree 0000000000000002 "$work/deleted\"checkout" "$work/deleted\"checkout/build"
make_tree 0000000000000003 "$work/a\"checkout" "$work/a\"checkout/build-asan" # its link was removed
make_tree 0000000000000004 "$work/a\"checkout" "$work/a\"checkout/build-tsan"
ln -s "$work/other" "$work/a\"checkout/build-tsan" # made again, leading elsewhere
mkdir -p "$cache/0000000000000005/build" # made before links were noted: its checkout is there
ln -s "$work/a\"checkout" "$cache/0000000000000005/source"
mkdir -p "$cache/not-a-tree"

out="$(XDG_CACHE_HOME="$work/cache" "$checkout/scripts/build.sh" --prune 2>&1)" || fail "--prune failed: $out"
for kept in 0000000000000001 0000000000000005 not-a-tree; do
  [ -d "$cache/$kept" ] || fail "$kept was removed: $out"
done
for removed in 0000000000000002 0000000000000003 0000000000000004; do
  [ ! -e "$cache/$removed" ] || fail "$removed is still there: $out"
done
grep -q "removed 3 linked trees from $cache" <<<"$out" || fail "no count of what was removed: $out"
[ -d "$work/other" ] || fail "a folder a link led to was removed"

if [ "$failures" -gt 0 ]; then
  exit 1
fi
echo "build.sh --prune: all checks passed"
