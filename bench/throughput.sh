#!/usr/bin/env bash
# End-to-end throughput and memory of geotally against plain tools on the
# same files, measured in the same run.
#
#   bash bench/throughput.sh [RUNS]      (default 5 runs of each command)
#
# Needs a release build (bash scripts/setup.sh). The test data is generated
# deterministically once and cached in $GEOTALLY_BENCH_DATA (default
# ~/.cache/geotally-bench): a database of 350,000 IPv4 and 250,000 IPv6
# ranges, a log of 5 million lines (about 1 GiB) over 200,000 client
# addresses, the same log compressed with gzip -6, and a log four times as
# long over the same addresses.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${GEOTALLY_BUILD:-$root/build/release}
data=${GEOTALLY_BENCH_DATA:-$HOME/.cache/geotally-bench}
runs=${1:-5}
geotally=$build/geotally
for tool in "$geotally" "$build/make-geodb" "$build/generate-logs"; do
  [[ -x $tool ]] || { echo "missing $tool: run bash scripts/setup.sh first" >&2; exit 1; }
done
[[ -x /usr/bin/time ]] || { echo "missing /usr/bin/time: apt-get install time" >&2; exit 1; }

mkdir -p "$data"
make_once() {  # make_once FILE COMMAND...: runs COMMAND > FILE unless FILE exists
  local file=$1; shift
  if [[ ! -s $file ]]; then
    echo "generating $(basename "$file") ..." >&2
    "$@" > "$file.partial" && mv "$file.partial" "$file"
  fi
}
make_once "$data/ranges.csv" "$build/generate-logs" ranges 350000 250000 1
if [[ ! -s $data/ranges.bin ]]; then
  "$build/make-geodb" "$data/ranges.csv" "$data/ranges.bin"
fi
make_once "$data/access.log" "$build/generate-logs" log 5000000 200000 2
make_once "$data/access.log.gz" gzip -6 -c "$data/access.log"
make_once "$data/access4.log" "$build/generate-logs" log 20000000 200000 2

start=--date-from=2026-11-01T12:00:00
results=$(mktemp -d)
trap 'rm -rf "$results"' EXIT

# measure NAME COMMAND...: one timed run; appends "seconds peak-KiB" to NAME.
measure() {
  local name=$1; shift
  /usr/bin/time -f "%e %M" -o "$results/last" "$@" > "$results/$name.out"
  cat "$results/last" >> "$results/$name.times"
  if [[ $name == geotally* ]]; then
    md5sum < "$results/$name.out" | cut -d' ' -f1 >> "$results/$name.digests"
  fi
}

cat "$data"/access.log "$data"/access.log.gz "$data"/access4.log > /dev/null  # warm the page cache
for ((run = 1; run <= runs; run++)); do
  echo "run $run of $runs" >&2
  measure geotally-plain "$geotally" "$data/ranges.bin" --log-file="$data/access.log" "$start"
  measure wc-l wc -l "$data/access.log"
  measure geotally-gzip "$geotally" "$data/ranges.bin" --log-file="$data/access.log.gz" "$start"
  measure gzip-dc gzip -dc "$data/access.log.gz"
  measure geotally-4x "$geotally" "$data/ranges.bin" --log-file="$data/access4.log" "$start"
done

median() {  # median COLUMN FILE
  cut -d' ' -f"$1" "$2" | sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'
}
for name in geotally-plain geotally-gzip geotally-4x; do
  if [[ $(sort -u "$results/$name.digests" | wc -l) -ne 1 ]]; then
    echo "FAIL: $name gave different reports across runs" >&2; exit 1
  fi
done
if ! cmp -s "$results/geotally-plain.out" "$results/geotally-gzip.out"; then
  echo "FAIL: the plain and the gzip log gave different reports" >&2; exit 1
fi

size=$(stat -c %s "$data/access.log")
printf '%-28s %10s %12s %14s\n' command "median s" "peak MiB" "ratio"
row() {  # row NAME LABEL [BASELINE]
  local seconds mib ratio=""
  seconds=$(median 1 "$results/$1.times")
  mib=$(median 2 "$results/$1.times" | awk '{printf "%.1f", $1 / 1024}')
  if [[ -n ${3:-} ]]; then
    ratio=$(awk -v a="$seconds" -v b="$(median 1 "$results/$3.times")" 'BEGIN {printf "%.2f x %s", a / b, "'"$3"'"}')
  fi
  printf '%-28s %10s %12s %14s\n' "$2" "$seconds" "$mib" "$ratio"
}
row wc-l "wc -l (plain log)"
row geotally-plain "geotally (plain log)" wc-l
row gzip-dc "gzip -dc (gzip log)"
row geotally-gzip "geotally (gzip log)" gzip-dc
row geotally-4x "geotally (4x plain log)"
awk -v bytes="$size" -v s="$(median 1 "$results/geotally-plain.times")" \
  'BEGIN {printf "plain log: %.0f MiB, geotally %.2f GB/s\n", bytes / 1048576, bytes / s / 1e9}'
echo "reports identical across runs and between the plain and the gzip log"
