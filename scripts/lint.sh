#!/usr/bin/env bash
# Static checks over our own sources: clang-tidy (rules in .clang-tidy), cppcheck,
# clang-format in dry-run mode, and shellcheck over every shell script. Any finding fails.
# Usage: scripts/lint.sh [--clang-tidy-only] [build-dir [jobs]]
#   jobs: clang-tidy processes at once (all CPUs); --clang-tidy-only: clang-tidy alone, which
#   ./test starts as soon as build/ is configured, so that its results are ready beforehand.
# Without -e: every check runs and reports, and the status says whether any found something.
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)" || exit 1
tidy_only=false
if [ "${1:-}" = --clang-tidy-only ]; then
  tidy_only=true
  shift
fi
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
status=0

echo "== clang-tidy"
# Each translation unit once; a clean one is not checked again until anything it depends on
# changes (scripts/clang_tidy_cached.py says what).
python3 "$root/scripts/clang_tidy_cached.py" "$build" "$jobs" "${sources[@]}" || status=1
[ "$tidy_only" = true ] && exit $status

echo "== clang-format"
clang-format --dry-run -Werror "${all[@]}" || status=1

echo "== cppcheck"
cppcheck --quiet --error-exitcode=1 --std=c++17 --language=c++ --inline-suppr \
  --enable=warning,performance,portability --suppress=missingIncludeSystem \
  --library=googletest --library=opengl --library=posix \
  -I Stitchline -I shader_manager -I tests/support "${sources[@]}" || status=1

echo "== shellcheck"
shellcheck -x "${scripts[@]}" || status=1

exit $status
