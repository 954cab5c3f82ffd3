#!/usr/bin/env bash
# Static checks over our own sources: clang-tidy (rules in .clang-tidy), cppcheck,
# clang-format in dry-run mode, and shellcheck over every shell script. Any finding fails.
# Usage: scripts/lint.sh [build-dir [jobs]]   (jobs: clang-tidy processes at once; all CPUs)
# Without -e: every check runs and reports, and the status says whether any found something.
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)" || exit 1
build="${1:-$root/build}"
jobs="${2:-$(nproc)}"
# No more than the CPUs this process may use now (taskset, a container's limit).
[ "$jobs" -gt "$(nproc)" ] && jobs="$(nproc)"
cd "$root" || exit 1
mapfile -t sources < <(find Stitchline shader_manager tests bench fuzz -name '*.cpp' 2>/dev/null | sort)
mapfile -t all < <(find Stitchline shader_manager tests bench fuzz \( -name '*.cpp' -o -name '*.h' \) 2>/dev/null | sort)
# The scripts by their first line, so that a new one is checked without being listed here.
mapfile -t scripts < <(
  for f in run test .ci/run scripts/* tests/scripts/*; do
    [ -f "$f" ] && head -n 1 "$f" | grep -qE '^#!.*\b(ba)?sh\b|^# shellcheck shell=' && echo "$f"
  done
)
work="$(mktemp -d)" || exit 1
trap 'rm -rf "$work"' EXIT
status=0

echo "== clang-format"
clang-format --dry-run -Werror "${all[@]}" || status=1

echo "== clang-tidy"
# Make writes a $ in a path as $$, and CMake's Makefile generator leaves it so in the
# database's command lines; clang-tidy reads them through a copy with the $ given back.
sed '/^ *"command":/ s/\$\$/$/g' "$build/compile_commands.json" >"$work/compile_commands.json"
# Only the translation units the build knows (the fuzz target is built by clang alone). The
# database is JSON: a double quote or a backslash in the path stands there escaped.
json_root="${root//\\/\\\\}"
json_root="${json_root//\"/\\\"}"
# (An if, not &&: the loop's status is its last command's, and pipefail would take a last
# source that the build does not know, such as the Windows build's, for a failure.)
printf '%s\n' "${sources[@]}" | while read -r f; do
  if grep -qF "\"file\": \"$json_root/$f\"" "$work/compile_commands.json"; then echo "$f"; fi
done | xargs -r -d '\n' -P "$jobs" -n 1 clang-tidy -p "$work" --quiet 2>/dev/null || status=1

echo "== cppcheck"
cppcheck --quiet --error-exitcode=1 --std=c++17 --language=c++ --inline-suppr \
  --enable=warning,performance,portability --suppress=missingIncludeSystem \
  --library=googletest --library=opengl --library=posix \
  -I Stitchline -I shader_manager -I tests/support "${sources[@]}" || status=1

echo "== shellcheck"
shellcheck -x "${scripts[@]}" || status=1

exit $status
