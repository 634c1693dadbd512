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
#     them IPv6 privacy addresses.
# Every line of every log is at or after the start time, so all are counted.
set -euo pipefail

runs=${1:-5}
# shellcheck source=bench/bench_data.sh
source "$(dirname "${BASH_SOURCE[0]}")/bench_data.sh"
for tool in /usr/bin/time igzip gzip; do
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

cat "$ranges.bin" "$narrow" "$narrow.gz" "$wide" "$narrow4" > /dev/null  # warm the page cache
load_before=$(cut -d' ' -f1 /proc/loadavg)
for ((run = 1; run <= runs; run++)); do
  echo "run $run of $runs" >&2
  measure wc-narrow wc -l "$narrow"
  measure geotally-narrow "$geotally" "$ranges.bin" --log-file="$narrow" "$start"
  measure igzip-dc igzip -dc "$narrow.gz"
  measure gzip-dc gzip -dc "$narrow.gz"
  measure geotally-gzip "$geotally" "$ranges.bin" --log-file="$narrow.gz" "$start"
  measure wc-wide wc -l "$wide"
  measure geotally-wide "$geotally" "$ranges.bin" --log-file="$wide" "$start"
  measure geotally-4x "$geotally" "$ranges.bin" --log-file="$narrow4" "$start"
done

load_after=$(cut -d' ' -f1 /proc/loadavg)

for name in geotally-narrow geotally-gzip geotally-wide geotally-4x; do
  if [[ $(sort -u "$results/$name.digests" | wc -l) -ne 1 ]]; then
    echo "FAIL: $name gave different reports across runs" >&2; exit 1
  fi
done
if ! cmp -s "$results/geotally-narrow.out" "$results/geotally-gzip.out"; then
  echo "FAIL: the plain and the gzip log gave different reports" >&2; exit 1
fi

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
row geotally-narrow "geotally (narrow)"
row igzip-dc "igzip -dc (narrow gzip)"
row gzip-dc "gzip -dc (narrow gzip)"
row geotally-gzip "geotally (narrow gzip)"
row wc-wide "wc -l (wide)"
row geotally-wide "geotally (wide)"
row geotally-4x "geotally (narrow x4)"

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
figure "narrow gzip / igzip -dc" "$(ratio geotally-gzip igzip-dc)" x 1.25
figure "narrow gzip / gzip -dc" "$(ratio geotally-gzip gzip-dc)" x
figure "wide / narrow (geotally)" "$(ratio geotally-wide geotally-narrow)" x 1.5
figure "wide / wc -l" "$(ratio geotally-wide wc-wide)" x
figure "memory per distinct address" "$per_address" B 48
figure "narrow peak RSS" "$(mib geotally-narrow)" MiB 64
figure "narrow x4 peak RSS / narrow (flat)" "$(calc %.2f "$(median 2 geotally-4x) / $narrow_kib")" x 1.1
echo
echo "reports identical across runs and between the plain and the gzip log"
