#!/usr/bin/env bash
# Static checks over our own sources: clang-tidy (rules in .clang-tidy), cppcheck, and
# clang-format in dry-run mode. Any finding fails.
# Usage: scripts/lint.sh [build-dir [jobs]]   (jobs: clang-tidy processes at once; all CPUs)
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build}"
jobs="${2:-$(nproc)}"
# No more than the CPUs this process may use now (taskset, a container's limit).
[ "$jobs" -gt "$(nproc)" ] && jobs="$(nproc)"
cd "$root"
mapfile -t sources < <(find Stitchline shader_manager tests bench fuzz -name '*.cpp' 2>/dev/null | sort)
mapfile -t all < <(find Stitchline shader_manager tests bench fuzz \( -name '*.cpp' -o -name '*.h' \) 2>/dev/null | sort)
status=0

echo "== clang-format"
clang-format --dry-run -Werror "${all[@]}" || status=1

echo "== clang-tidy"
# Only the translation units the build knows (the fuzz target is built by clang alone).
printf '%s\n' "${sources[@]}" | while read -r f; do
  grep -q "\"file\": \"$root/$f\"" "$build/compile_commands.json" && echo "$f"
done | xargs -r -P "$jobs" -n 1 clang-tidy -p "$build" --quiet 2>/dev/null || status=1

echo "== cppcheck"
cppcheck --quiet --error-exitcode=1 --std=c++17 --language=c++ --inline-suppr \
  --enable=warning,performance,portability --suppress=missingIncludeSystem \
  --library=googletest --library=opengl --library=posix \
  -I Stitchline -I shader_manager -I tests/support "${sources[@]}" || status=1

exit $status
