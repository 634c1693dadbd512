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
# the combined log's report exactly. A last row, nginx-direct, reads the
# nginx-main log taking the client from the forwarded field as it stands:
# what finding the client behind the balancers costs is the difference.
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

# The nginx-main log read again with the client taken straight from the
# forwarded field, as if the server had logged it as the address: the same
# lines and table, without finding the client behind the balancers, to show
# what that walk costs.
# shellcheck disable=SC2016  # nginx variables, not the shell's
direct_template='$balancer - $remote_user [$time_local] "$request" $status $body_bytes_sent'
# shellcheck disable=SC2016
direct_template+=' "$http_referer" "$http_user_agent" "$remote_addr"'
options_of() {  # sets options, the options that read a layout's log
  case $1 in
    combined) options=() ;;
    nginx-main) options=(--log-format=nginx-main --real-ip-from=10.0.0.0/24) ;;
    nginx-direct) options=("--log-format=$direct_template") ;;
    *) options=("--log-format=$1") ;;
  esac
}
log_of() {
  case $1 in
    combined) echo "$narrow" ;;
    nginx-direct) echo "$data/$set_name-narrow-nginx-main.log" ;;
    *) echo "$data/$set_name-narrow-$1.log" ;;
  esac
}

# measure LAYOUT: one timed run; appends "seconds peak-KiB cpu-seconds
# system-seconds" to LAYOUT.times and the report's digest to LAYOUT.digests.
measure() {
  local layout=$1 options
  options_of "$layout"
  /usr/bin/time -f "%e %M %U %S" -o "$results/last" "$geotally" "$ranges.bin" \
    --log-file="$(log_of "$layout")" "$start" "${options[@]}" > "$results/$layout.out"
  awk '{print $1, $2, $3 + $4, $4}' "$results/last" >> "$results/$layout.times"
  md5sum < "$results/$layout.out" | cut -d' ' -f1 >> "$results/$layout.digests"
}

all=(combined "${layouts[@]}" nginx-direct)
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
for layout in vhost_combined nginx-main nginx-direct; do
  cmp -s "$results/combined.out" "$results/$layout.out" || fail "$layout's report is not combined's"
done
cmp -s "$results/caddy.out" "$results/traefik.out" || fail "caddy's report is not traefik's"
echo
echo "medians of $runs runs, run alternately; load average $load_before before, $load_after after"
printf '%-16s %8s %10s %10s %10s %10s %10s  %s\n' layout GB "median s" "cpu s" "sys s" "peak MiB" \
  "/ combined" target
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
  printf '%-16s %8.2f %10s %10s %10s %10.1f %10s  %s\n' "$layout" \
    "$(awk -v b="$(stat -c %s "$(log_of "$layout")")" 'BEGIN {print b / 1e9}')" \
    "$(median 1 "$layout")" "$(median 3 "$layout")" "$(median 4 "$layout")" \
    "$(awk -v k="$(median 2 "$layout")" 'BEGIN {print k / 1024}')" "$ratio" "$verdict"
done
echo
echo "reports identical across runs; vhost_combined's, nginx-main's and nginx-direct's the same"
echo "as combined's; caddy's the same as traefik's. nginx-direct: the nginx-main log with the"
echo "client taken from the forwarded field as it stands, no walk behind the balancers"
