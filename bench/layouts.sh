#!/usr/bin/env bash
# The time of the narrow log's requests written in each layout a server
# writes, against the same requests in the combined layout, measured
# alternately in the same run, with the targets beside them.
#
#   bash bench/layouts.sh [RUNS]      (default 5 runs of each command)
#
# Needs a release build (bash scripts/setup.sh) and the data of
# bench/throughput.sh; writes the narrow log again in each layout once
# (generate-logs relayout), about 9 GB more: vhost_combined, nginx-main
# (every request through one of eight balancers, the client in the
# forwarded field, read with --real-ip-from), caddy and traefik (JSON
# lines, about 2.4 and 3 times as long). Where the combined log writes "-"
# for no body the JSON logs write 0, which counts; the other layouts give
# the combined log's report exactly.
set -euo pipefail

runs=${1:-5}
# shellcheck source=bench/bench_data.sh
source "$(dirname "${BASH_SOURCE[0]}")/bench_data.sh"
layouts=(vhost_combined nginx-main caddy traefik)
for layout in "${layouts[@]}"; do
  make_once "$data/$set_name-narrow-$layout.log" "$build/generate-logs" relayout "$layout" < "$narrow"
done

start=--date-from=2026-10-31T00:00:00
results=$(mktemp -d)
trap 'rm -rf "$results"' EXIT

options_of() {  # the options that read a layout's log
  case $1 in
    combined) ;;
    nginx-main) echo "--log-format=nginx-main --real-ip-from=10.0.0.0/24" ;;
    *) echo "--log-format=$1" ;;
  esac
}
log_of() { [[ $1 == combined ]] && echo "$narrow" || echo "$data/$set_name-narrow-$1.log"; }

# measure LAYOUT: one timed run; appends "seconds peak-KiB cpu-seconds" to
# LAYOUT.times and the report's digest to LAYOUT.digests.
measure() {
  local layout=$1
  # shellcheck disable=SC2046
  /usr/bin/time -f "%e %M %U %S" -o "$results/last" "$geotally" "$ranges.bin" \
    --log-file="$(log_of "$layout")" "$start" $(options_of "$layout") > "$results/$layout.out"
  awk '{print $1, $2, $3 + $4}' "$results/last" >> "$results/$layout.times"
  md5sum < "$results/$layout.out" | cut -d' ' -f1 >> "$results/$layout.digests"
}

all=(combined "${layouts[@]}")
for layout in "${all[@]}"; do cat "$(log_of "$layout")" > /dev/null; done  # warm the page cache
load_before=$(cut -d' ' -f1 /proc/loadavg)
for ((run = 1; run <= runs; run++)); do
  echo "run $run of $runs" >&2
  for layout in "${all[@]}"; do measure "$layout"; done
done
load_after=$(cut -d' ' -f1 /proc/loadavg)

fail() { echo "FAIL: $*" >&2; exit 1; }
for layout in "${all[@]}"; do
  (($(sort -u "$results/$layout.digests" | wc -l) == 1)) || fail "$layout gave different reports across runs"
done
for layout in vhost_combined nginx-main; do
  cmp -s "$results/combined.out" "$results/$layout.out" || fail "$layout's report is not combined's"
done
cmp -s "$results/caddy.out" "$results/traefik.out" || fail "caddy's report is not traefik's"
echo
echo "medians of $runs runs, run alternately; load average $load_before before, $load_after after"
printf '%-16s %8s %10s %10s %10s %10s  %s\n' layout GB "median s" "cpu s" "peak MiB" "/ combined" target
for layout in "${all[@]}"; do
  target=""
  case $layout in
    vhost_combined | nginx-main) target=1.10 ;;
    caddy | traefik) target=2.00 ;;
  esac
  ratio=$(awk -v a="$(median 1 "$layout")" -v b="$(median 1 combined)" 'BEGIN {printf "%.2f", a / b}')
  verdict=""
  [[ -n $target ]] && verdict=$(awk -v r="$ratio" -v t="$target" \
    'BEGIN {printf "<= %s: %s", t, (r <= t) ? "met" : "NOT MET"}')
  printf '%-16s %8.2f %10s %10s %10.1f %10s  %s\n' "$layout" \
    "$(awk -v b="$(stat -c %s "$(log_of "$layout")")" 'BEGIN {print b / 1e9}')" \
    "$(median 1 "$layout")" "$(median 3 "$layout")" \
    "$(awk -v k="$(median 2 "$layout")" 'BEGIN {print k / 1024}')" "$ratio" "$verdict"
done
echo
echo "reports identical across runs; vhost_combined's and nginx-main's the same as combined's"
