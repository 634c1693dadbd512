#!/usr/bin/env bash
# geotally with a MaxMind DB file against geotally with the BIN file of the
# same countries: an empty log (what opening the database costs) and the
# narrow and wide logs, pinned to 2 and to 4 CPUs, the two databases run in
# turn, pair by pair, so that a drift of the machine's speed hits both.
#
#   bash bench/mmdb.sh [RUNS]      (default 9 pairs of each)
#
# CPUS2 and CPUS4 (default 0,1 and 0-3) choose the CPUs of taskset. Needs a
# release build and the benchmark data (see bench/throughput.sh); makes the
# MaxMind DB file from the BIN one when it is not there yet.
set -euo pipefail

runs=${1:-9}
# shellcheck source=bench/bench_data.sh
source "$(dirname "${BASH_SOURCE[0]}")/bench_data.sh"
command -v taskset > /dev/null || { echo "missing taskset" >&2; exit 1; }
start=--date-from=2026-10-31T00:00:00
results=$(mktemp -d)
trap 'rm -rf "$results"' EXIT
: > "$results/empty.log"

# run NAME CPUS DATABASE LOG: one timed run; appends its wall seconds (the
# shell's clock, finer than time's hundredths) to NAME.times and keeps its
# report as NAME.out.
run() {
  local name=$1 cpus=$2 database=$3 log=$4 began=$EPOCHREALTIME
  taskset -c "$cpus" "$geotally" "$database" --log-file="$log" "$start" > "$results/$name.out"
  awk -v a="$began" -v b="$EPOCHREALTIME" 'BEGIN {printf "%.4f\n", b - a}' >> "$results/$name.times"
}
median() {  # median FILE: the median of its numbers, one a line
  sort -g "$1" | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'
}

cat "$ranges.bin" "$ranges.mmdb" "$narrow" "$wide" > /dev/null  # warm the page cache
load_before=$(cut -d' ' -f1 /proc/loadavg)
printf '%-14s %4s %12s %12s %12s\n' log cpus "mmdb s" "bin s" "ratio"
for log in empty narrow wide; do
  file=$results/empty.log
  [[ $log == narrow ]] && file=$narrow
  [[ $log == wide ]] && file=$wide
  for cpus in "${CPUS2:-0,1}" "${CPUS4:-0-3}"; do
    count=$(taskset -c "$cpus" nproc)
    name=$log-$count
    for ((pair = 1; pair <= runs; pair++)); do
      run "$name-mmdb" "$cpus" "$ranges.mmdb" "$file"
      run "$name-bin" "$cpus" "$ranges.bin" "$file"
      tail -n 1 "$results/$name-mmdb.times" | awk -v b="$(tail -n 1 "$results/$name-bin.times")" \
        '{print (b > 0) ? $1 / b : "inf"}' >> "$results/$name.ratios"
    done
    if ! cmp -s "$results/$name-mmdb.out" "$results/$name-bin.out"; then
      echo "FAIL: the two databases gave different reports on the $log log" >&2; exit 1
    fi
    mmdb=$(median "$results/$name-mmdb.times")
    bin=$(median "$results/$name-bin.times")
    ratio=$(median "$results/$name.ratios" | awk '{printf "%.2f x", $1}')
    [[ $log == empty ]] && ratio=$(awk -v a="$mmdb" -v b="$bin" 'BEGIN {printf "+%.0f ms", (a - b) * 1000}')
    printf '%-14s %4s %12s %12s %12s\n' "$log" "$count" "$mmdb" "$bin" "$ratio"
  done
done
echo "medians of $runs pairs (the ratio: of the pairs' ratios; for the empty log, what"
echo "opening the MaxMind DB file adds); load average $load_before before, $(cut -d' ' -f1 /proc/loadavg) after"
echo "reports identical between the two databases"
