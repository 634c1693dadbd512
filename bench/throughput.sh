#!/usr/bin/env bash
# End-to-end time and memory of geotally against plain tools on the same
# files, measured alternately in the same run, with the targets beside them.
#
#   bash bench/throughput.sh [RUNS]      (default 5 runs of each command)
#
# Needs a release build (bash scripts/setup.sh). The test data is generated
# deterministically once and cached in $GEOTALLY_BENCH_DATA (default
# ~/.cache/geotally-bench), about 7.5 GB:
#   - a database of about 700,000 ranges (small IPv4 networks; IPv6 cut
#     finely where the logs' IPv6 clients are);
#   - narrow: 5 million lines (about 1.2 GB) of a shop's traffic, lines of
#     about 237 bytes with real user agents and referers, 200,000 client
#     addresses (Zipf-like popularity over a uniform floor, a fifth IPv6);
#     also compressed with gzip -6, and four times as long over the same
#     clients;
#   - wide: 5 million lines from about 3 million distinct clients, half of
#     them IPv6 privacy addresses;
#   - the narrow log compressed with zstd (level 3), and cut into a month of
#     30 files at line ends, each compressed with gzip -6 as logrotate does.
# Every line of every log is at or after the start time, so all are counted.
#
# The month is read on 4, 2 and 1 CPUs, and the narrow plain log on 4 and
# 2 (taskset -c with $GEOTALLY_BENCH_CPUS4, CPUS2 and CPUS1; default 0-3,
# 0,1 and 0), each beside `wc -l` and `cat` pinned alike. With
# GEOTALLY_BASELINE=PATH, the geotally at PATH (an earlier build) reads
# them too, interleaved with this build, and the figures compare the two.
#
# `cat FILE > /dev/null` is the copy to compare with: GNU cat reads the
# file with read(2) in 128 KiB pieces and writes them to /dev/null, which
# costs nothing, so it times copying out of the page cache. A pipe into a
# second cat would time the pipe instead, several times slower.
set -euo pipefail

runs=${1:-5}
# shellcheck source=bench/bench_data.sh
source "$(dirname "${BASH_SOURCE[0]}")/bench_data.sh"
for tool in /usr/bin/time igzip gzip zstd taskset; do
  command -v "$tool" > /dev/null || { echo "missing $tool: run bash scripts/setup.sh first" >&2; exit 1; }
done
distinct_clients() {  # the number of distinct first fields of a log's lines
  awk '!seen[$1]++ { n++ } END { print n }' "$1"
}
narrow4=$data/$set_name-narrow4.log
make_once "$narrow.gz" gzip -6 -c "$narrow"
make_once "$narrow4" "$build/generate-logs" narrow-log 20000000 200000 2
make_once "$narrow.distinct" distinct_clients "$narrow"
make_once "$wide.distinct" distinct_clients "$wide"
make_once "$narrow.zst" zstd -q -c "$narrow"
month=$data/$set_name-month
if [[ ! -e $month/done ]]; then
  echo "cutting the narrow log into a month of gzip files ..." >&2
  rm -rf "$month.partial" && mkdir -p "$month.partial"
  split -n l/30 -d -a 2 "$narrow" "$month.partial/access.log."
  (cd "$month.partial" && ls | xargs -P 4 -n 1 gzip -6)
  touch "$month.partial/done" && mv "$month.partial" "$month"
fi
month_files=("$month"/access.log.*.gz)
((${#month_files[@]} == 30)) || { echo "$month is incomplete: remove it and run again" >&2; exit 1; }
month_logs=()
for file in "${month_files[@]}"; do month_logs+=("--log-file=$file"); done
cpus4=${GEOTALLY_BENCH_CPUS4:-0-3}
cpus2=${GEOTALLY_BENCH_CPUS2:-0,1}
cpus1=${GEOTALLY_BENCH_CPUS1:-0}
baseline=${GEOTALLY_BASELINE:-}
[[ -z $baseline || -x $baseline ]] || { echo "GEOTALLY_BASELINE=$baseline is not a program" >&2; exit 1; }

start=--date-from=2026-10-31T00:00:00
results=$(mktemp -d)
trap 'rm -rf "$results"' EXIT

# measure NAME COMMAND...: one timed run; appends "seconds peak-KiB
# cpu-seconds" to NAME.times. geotally's report is kept and its digest noted; what the
# plain tools write is thrown away.
measure() {
  local name=$1; shift
  local out=/dev/null
  [[ $name == geotally* ]] && out=$results/$name.out
  /usr/bin/time -f "%e %M %U %S" -o "$results/last" "$@" > "$out"
  awk '{print $1, $2, $3 + $4}' "$results/last" >> "$results/$name.times"
  if [[ $name == geotally* ]]; then
    if [[ $(head -c 1 "$out") != "{" ]]; then
      echo "FAIL: $name printed no report:" >&2; head -c 300 "$out" >&2; exit 1
    fi
    md5sum < "$out" | cut -d' ' -f1 >> "$results/$name.digests"
  fi
}

cat "$ranges.bin" "$narrow" "$narrow.gz" "$narrow.zst" "${month_files[@]}" "$wide" "$narrow4" > /dev/null  # warm the page cache
load_before=$(cut -d' ' -f1 /proc/loadavg)
for ((run = 1; run <= runs; run++)); do
  echo "run $run of $runs" >&2
  measure wc-narrow wc -l "$narrow"
  measure cat-narrow cat "$narrow"
  measure geotally-narrow "$geotally" "$ranges.bin" --log-file="$narrow" "$start"
  for cpus in "$cpus4" "$cpus2"; do
    count=$(taskset -c "$cpus" nproc)
    measure "wc-narrow-$count" taskset -c "$cpus" wc -l "$narrow"
    measure "cat-narrow-$count" taskset -c "$cpus" cat "$narrow"
    measure "geotally-narrow-$count" taskset -c "$cpus" "$geotally" "$ranges.bin" --log-file="$narrow" "$start"
    if [[ -n $baseline ]]; then
      measure "geotally-before-narrow-$count" taskset -c "$cpus" "$baseline" "$ranges.bin" --log-file="$narrow" "$start"
    fi
  done
  measure igzip-dc igzip -dc "$narrow.gz"
  measure gzip-dc gzip -dc "$narrow.gz"
  measure geotally-gzip "$geotally" "$ranges.bin" --log-file="$narrow.gz" "$start"
  measure geotally-gzip-4 taskset -c "$cpus4" "$geotally" "$ranges.bin" --log-file="$narrow.gz" "$start"
  if [[ -n $baseline ]]; then
    measure geotally-before-gzip-4 taskset -c "$cpus4" "$baseline" "$ranges.bin" --log-file="$narrow.gz" "$start"
  fi
  measure wc-wide wc -l "$wide"
  measure geotally-wide "$geotally" "$ranges.bin" --log-file="$wide" "$start"
  measure geotally-4x "$geotally" "$ranges.bin" --log-file="$narrow4" "$start"
  measure zstd-dc zstd -dc "$narrow.zst"
  measure geotally-zst "$geotally" "$ranges.bin" --log-file="$narrow.zst" "$start"
  measure igzip-month igzip -dc "${month_files[@]}"
  for cpus in "$cpus4" "$cpus2" "$cpus1"; do
    count=$(taskset -c "$cpus" nproc)
    measure "geotally-month-$count" taskset -c "$cpus" "$geotally" "$ranges.bin" "${month_logs[@]}" "$start"
    if [[ -n $baseline ]]; then
      measure "geotally-before-month-$count" taskset -c "$cpus" "$baseline" "$ranges.bin" "${month_logs[@]}" "$start"
    fi
  done
done

load_after=$(cut -d' ' -f1 /proc/loadavg)

pinned_names=(geotally-month-4 geotally-month-2 geotally-month-1 geotally-narrow-4 geotally-narrow-2 geotally-gzip-4)
[[ -n $baseline ]] && pinned_names+=(geotally-before-month-4 geotally-before-month-2 geotally-before-month-1
                                    geotally-before-narrow-4 geotally-before-narrow-2 geotally-before-gzip-4)
for name in geotally-narrow geotally-gzip geotally-wide geotally-4x geotally-zst "${pinned_names[@]}"; do
  if [[ $(sort -u "$results/$name.digests" | wc -l) -ne 1 ]]; then
    echo "FAIL: $name gave different reports across runs" >&2; exit 1
  fi
done
# The same lines, however they are stored, give the same report.
for name in geotally-gzip geotally-zst "${pinned_names[@]}"; do
  if ! cmp -s "$results/geotally-narrow.out" "$results/$name.out"; then
    echo "FAIL: $name gave another report than the plain log" >&2; exit 1
  fi
done

seconds() { median 1 "$1"; }
mib() { median 2 "$1" | awk '{printf "%.1f", $1 / 1024}'; }
calc() { awk "BEGIN {printf \"$1\", $2}"; }

echo
gigabytes() { calc %.2f "$(stat -c %s "$1") / 1e9"; }
printf 'narrow: %s lines, %s GB (gzip -6: %s GB), %s distinct clients\n' "$(wc -l < "$narrow")" \
  "$(gigabytes "$narrow")" "$(gigabytes "$narrow.gz")" "$(cat "$narrow.distinct")"
printf 'wide: %s lines, %s GB, %s distinct clients; narrow x4: %s GB\n' "$(wc -l < "$wide")" \
  "$(gigabytes "$wide")" "$(cat "$wide.distinct")" "$(gigabytes "$narrow4")"
echo "medians of $runs runs, run alternately; load average $load_before before, $load_after after"
cores=$(nproc)
if awk -v a="$load_before" -v b="$load_after" -v c="$cores" 'BEGIN {exit !(a > c || b > c)}'; then
  echo "WARNING: the machine was busy (more runnable tasks than its $cores cores): the wall-clock"
  echo "ratios against the single-threaded plain tools are unreliable; see the CPU seconds too."
fi
echo
printf '%-30s %10s %10s %10s\n' command "median s" "peak MiB" "cpu s"
row() { printf '%-30s %10s %10s %10s\n' "$2" "$(seconds "$1")" "$(mib "$1")" "$(median 3 "$1")"; }
row wc-narrow "wc -l (narrow)"
row cat-narrow "cat (narrow)"
row geotally-narrow "geotally (narrow)"
for count in 4 2; do
  row "wc-narrow-$count" "wc -l (narrow, $count CPUs)"
  row "cat-narrow-$count" "cat (narrow, $count CPUs)"
  row "geotally-narrow-$count" "geotally (narrow, $count CPUs)"
  [[ -n $baseline ]] && row "geotally-before-narrow-$count" "baseline (narrow, $count CPUs)"
done
row igzip-dc "igzip -dc (narrow gzip)"
row gzip-dc "gzip -dc (narrow gzip)"
row geotally-gzip "geotally (narrow gzip)"
row geotally-gzip-4 "geotally (narrow gzip, 4 CPUs)"
[[ -n $baseline ]] && row geotally-before-gzip-4 "baseline (narrow gzip, 4 CPUs)"
row wc-wide "wc -l (wide)"
row geotally-wide "geotally (wide)"
row geotally-4x "geotally (narrow x4)"
row zstd-dc "zstd -dc (narrow zstd)"
row geotally-zst "geotally (narrow zstd)"
row igzip-month "igzip -dc (30 gzip files)"
for count in 4 2 1; do
  row "geotally-month-$count" "geotally (30 gzip, $count CPUs)"
  [[ -n $baseline ]] && row "geotally-before-month-$count" "baseline (30 gzip, $count CPUs)"
done

# figure LABEL VALUE UNIT [LIMIT]: one figure, with its target when it has one.
figure() {
  local verdict=""
  if [[ -n ${4:-} ]]; then
    verdict=$(awk -v v="$2" -v l="$4" 'BEGIN {print (v <= l) ? "met" : "NOT MET"}')
    verdict=$(printf 'target <= %s %s: %s' "$4" "$3" "$verdict")
  fi
  printf '%-34s %8s %-4s %s\n' "$1" "$2" "$3" "$verdict"
}
ratio() { calc %.2f "$(seconds "$1") / $(seconds "$2")"; }
narrow_kib=$(median 2 geotally-narrow)
wide_kib=$(median 2 geotally-wide)
per_address=$(calc %.1f "($wide_kib - $narrow_kib) * 1024 / ($(cat "$wide.distinct") - $(cat "$narrow.distinct"))")
echo
figure "narrow plain / wc -l" "$(ratio geotally-narrow wc-narrow)" x 2.0
figure "narrow plain / cat" "$(ratio geotally-narrow cat-narrow)" x
figure "narrow plain, 4 CPUs / wc -l" "$(ratio geotally-narrow-4 wc-narrow-4)" x 1.0
figure "narrow plain, 2 CPUs / wc -l" "$(ratio geotally-narrow-2 wc-narrow-2)" x 2.0
figure "narrow plain, 4 CPUs / cat" "$(ratio geotally-narrow-4 cat-narrow-4)" x
figure "narrow plain, 2 CPUs / cat" "$(ratio geotally-narrow-2 cat-narrow-2)" x
narrow_bytes=$(stat -c %s "$narrow")
rate() { calc %.2f "$narrow_bytes / $(seconds "$1") / 1e9"; }
figure "narrow plain, 4 CPUs" "$(rate geotally-narrow-4)" GB/s
figure "narrow plain, 2 CPUs" "$(rate geotally-narrow-2)" GB/s
figure "narrow gzip / igzip -dc" "$(ratio geotally-gzip igzip-dc)" x 1.1
figure "narrow gzip, 4 CPUs / igzip -dc" "$(ratio geotally-gzip-4 igzip-dc)" x 1.1
[[ -n $baseline ]] && figure "narrow gzip, 4 CPUs / baseline" "$(ratio geotally-gzip-4 geotally-before-gzip-4)" x
figure "narrow zstd / zstd -dc" "$(ratio geotally-zst zstd-dc)" x 1.2
figure "30 gzip, 4 CPUs / igzip -dc" "$(ratio geotally-month-4 igzip-month)" x 0.5
figure "30 gzip, 2 CPUs / igzip -dc" "$(ratio geotally-month-2 igzip-month)" x
figure "30 gzip, 1 CPU / igzip -dc" "$(ratio geotally-month-1 igzip-month)" x
if [[ -n $baseline ]]; then
  for count in 4 2; do
    figure "30 gzip, $count CPUs / baseline" "$(ratio "geotally-month-$count" "geotally-before-month-$count")" x
  done
  figure "30 gzip, 1 CPU / baseline" "$(ratio geotally-month-1 geotally-before-month-1)" x 1.0
  for count in 4 2; do
    figure "narrow plain, $count CPUs / baseline" "$(ratio "geotally-narrow-$count" "geotally-before-narrow-$count")" x
  done
fi
figure "narrow gzip / gzip -dc" "$(ratio geotally-gzip gzip-dc)" x
figure "wide / narrow (geotally)" "$(ratio geotally-wide geotally-narrow)" x 1.5
figure "wide / wc -l" "$(ratio geotally-wide wc-wide)" x
figure "memory per distinct address" "$per_address" B 24
figure "narrow peak RSS" "$(mib geotally-narrow)" MiB 64
figure "30 gzip, 4 CPUs peak RSS" "$(mib geotally-month-4)" MiB 64
figure "narrow x4 peak RSS / narrow (flat)" "$(calc %.2f "$(median 2 geotally-4x) / $narrow_kib")" x 1.1
echo
echo "reports identical across runs and to the plain log's for every compressed copy of its lines"
