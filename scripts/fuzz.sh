#!/usr/bin/env bash
# Builds the fuzz targets (build/fuzz, clang with libFuzzer, AddressSanitizer
# and UndefinedBehaviorSanitizer), replays the inputs kept under
# fuzz/regressions/, then fuzzes every target for SECONDS on its seed corpus
# under fuzz/corpus/. Fails on the first crash or wrong answer; the input
# that caused it is left in build/fuzz/artifacts/.
# Usage: scripts/fuzz.sh [SECONDS]   (default: 60 per target)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
seconds=${1:-60}

build=$("$root/scripts/setup.sh" fuzz | tail -n 1)
artifacts="$build/artifacts"
mkdir -p "$artifacts"
# What a run adds to the corpus stays out of the repository.
grown=$(mktemp -d)
trap 'rm -rf "$grown"' EXIT

# Readable stack traces, where the symbolizer is installed.
if command -v llvm-symbolizer >/dev/null; then
  export ASAN_SYMBOLIZER_PATH=${ASAN_SYMBOLIZER_PATH:-$(command -v llvm-symbolizer)}
fi

# The libraries' own leaks are told apart from ours, by name.
export LSAN_OPTIONS="suppressions=$root/fuzz/lsan-suppressions.txt${LSAN_OPTIONS:+:$LSAN_OPTIONS}"

status=0
for source in "$root"/fuzz/*_fuzz.cpp; do
  name=$(basename "$source" _fuzz.cpp)
  binary="$build/fuzz/${name}_fuzz"
  log="$build/fuzz/$name.log"
  options=(-max_len=4096 -timeout=120 -rss_limit_mb=2048 -print_final_stats=1
           "-artifact_prefix=$artifacts/$name-")

  regressions=("$root/fuzz/regressions/$name"/*)
  if [[ -e "${regressions[0]}" ]]; then
    echo "== $name: replaying ${#regressions[@]} regression inputs"
    if ! "$binary" "${options[@]}" "${regressions[@]}" >"$log" 2>&1; then
      tail -n 40 "$log"
      status=1
      continue
    fi
  fi

  echo "== $name: fuzzing for $seconds seconds"
  mkdir -p "$grown/$name"
  if "$binary" "${options[@]}" -max_total_time="$seconds" "$grown/$name" "$root/fuzz/corpus/$name" \
      >"$log" 2>&1; then
    grep -E '^#[0-9]+[[:space:]]+DONE|^stat::(number_of_executed_units|peak_rss_mb)' "$log" || true
  else
    tail -n 40 "$log"
    status=1
  fi
done
exit $status
