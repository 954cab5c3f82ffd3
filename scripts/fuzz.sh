#!/usr/bin/env bash
# Builds the loader's fuzz target with clang (libFuzzer, ASan, UBSan) and runs it for the
# given number of seconds (default 60) on a scratch corpus seeded from fuzz/corpus/. A
# finding fails the run and is kept in build-fuzz/findings/. Without clang++ or libFuzzer
# it says so and succeeds.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${1:-60}"
dir="$root/build-fuzz"
if ! command -v clang++ >/dev/null 2>&1 ||
   ! echo 'extern "C" int LLVMFuzzerTestOneInput(const char*, unsigned long) { return 0; }' |
     clang++ -x c++ -fsanitize=fuzzer -o /dev/null - >/dev/null 2>&1; then
  echo "fuzz: clang++ with libFuzzer is not available here; skipped"
  exit 0
fi
CC=clang CXX=clang++ "$root/scripts/build.sh" "$dir" --target shader_loader_fuzz \
  -DSTITCHLINE_BUILD_TESTS=OFF -DSTITCHLINE_BUILD_BENCH=OFF >/dev/null
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$dir/findings"
echo "fuzz: shader_loader_fuzz for ${seconds} s"
"$dir/bin/shader_loader_fuzz" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
  -artifact_prefix="$dir/findings/" "$work" "$root/fuzz/corpus" 2>"$work/log" || {
  tail -n 40 "$work/log" >&2
  echo "fuzz: a finding; see $dir/findings/" >&2
  exit 1
}
grep -E '^stat::number_of_executed_units|^stat::peak_rss_mb|Done [0-9]+ runs' "$work/log" || true
