#!/usr/bin/env bash
# What splitting a log into many files costs: the same ~100 MB log read as
# 2,000 gzip files against one file of 2,000 gzip members, as 2,000 plain
# files against one plain file, and as 10,000 gzip files under a soft limit
# of 1,024 open descriptors. Ratios are taken within each run and their
# median printed, so that load from other processes shifts both sides alike.
# On a loaded machine wall-clock time also measures waiting for a core; the
# CPU time (user + system, all threads) is printed beside it for that reason.
#
#   bash bench/many_files.sh [RUNS]      (default 5 runs of each command)
#
# Needs a release build (bash scripts/setup.sh), gzip and /usr/bin/time. The
# data is generated once and cached in $GEOTALLY_BENCH_DATA/many-files
# (default ~/.cache/geotally-bench/many-files), about 700 MB in all.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${GEOTALLY_BUILD:-$root/build/release}
data=${GEOTALLY_BENCH_DATA:-$HOME/.cache/geotally-bench}/many-files
runs=${1:-5}
geotally=$build/geotally
for tool in "$geotally" "$build/make-geodb" "$build/generate-logs"; do
  [[ -x $tool ]] || { echo "missing $tool: run bash scripts/setup.sh first" >&2; exit 1; }
done
[[ -x /usr/bin/time ]] || { echo "missing /usr/bin/time: apt-get install time" >&2; exit 1; }

lines=500000       # about 100 MB of log
few=2000           # files of about 10 KB compressed each
many=10000
low_soft_limit=1024

# split_into DIR COUNT: the log as COUNT files DIR/part.NNNNN and, compressed
# one by one as a rotation job would, DIR/part.NNNNN.gz.
split_into() {
  local dir=$1 count=$2
  [[ -e $dir/done ]] && return
  echo "splitting the log into $count files ..." >&2
  rm -rf "$dir" && mkdir -p "$dir"
  split -n "l/$count" -d -a 5 "$data/access.log" "$dir/part."
  (cd "$dir" && find . -name 'part.*' -print0 | xargs -0 -n 500 gzip -6 -k)
  touch "$dir/done"
}

mkdir -p "$data"
if [[ ! -s $data/ranges.bin ]]; then
  echo "generating the database ..." >&2
  "$build/generate-logs" ranges 350000 250000 1 > "$data/ranges.csv"
  "$build/make-geodb" "$data/ranges.csv" "$data/ranges.bin"
fi
if [[ ! -s $data/access.log ]]; then
  echo "generating the log ..." >&2
  "$build/generate-logs" log "$lines" 100000 2 > "$data/access.log.partial"
  mv "$data/access.log.partial" "$data/access.log"
fi
split_into "$data/split$few" "$few"
split_into "$data/split$many" "$many"
# The same members as the split files, joined end to end into one file.
if [[ ! -s $data/members$few.gz ]]; then
  cat "$data/split$few"/part.*.gz > "$data/members$few.gz.partial"
  mv "$data/members$few.gz.partial" "$data/members$few.gz"
fi

if (($(ulimit -Hn) < many + 64)); then
  echo "the hard limit on open descriptors, $(ulimit -Hn), is below $many files: raise it to run this" >&2
  exit 1
fi

results=$(mktemp -d)
trap 'rm -rf "$results"' EXIT
start=--date-from=2026-11-01T12:00:00

# measure NAME DIR FILE...: one timed run over the files, given relative to
# DIR so that 10,000 of them fit on a command line; appends "seconds KiB
# cpu-seconds".
measure() {
  local name=$1 dir=$2; shift 2
  local arguments=()
  for file in "$@"; do arguments+=("--log-file=$file"); done
  (cd "$dir" && ulimit -Sn "$low_soft_limit" &&
    /usr/bin/time -f "%e %M %U %S" -o "$results/last" "$geotally" "$data/ranges.bin" "${arguments[@]}" "$start") \
    > "$results/$name.out"
  awk '{printf "%s %s %.2f\n", $1, $2, $3 + $4}' "$results/last" >> "$results/$name.times"
  if [[ -e $results/$name.first ]]; then
    cmp -s "$results/$name.out" "$results/$name.first" ||
      { echo "FAIL: $name gave different reports across runs" >&2; exit 1; }
  else
    cp "$results/$name.out" "$results/$name.first"
  fi
}

# names of the split files, in order
parts() { (cd "$1" && ls | grep -E "^part\.[0-9]+$2\$" | sort); }
mapfile -t gzip_few < <(parts "$data/split$few" '\.gz')
mapfile -t plain_few < <(parts "$data/split$few" '')
mapfile -t gzip_many < <(parts "$data/split$many" '\.gz')
((${#gzip_few[@]} == few && ${#plain_few[@]} == few && ${#gzip_many[@]} == many)) ||
  { echo "the split files are incomplete: remove $data and run again" >&2; exit 1; }

cat "$data/access.log" "$data/members$few.gz" "$data/split$few"/* "$data/split$many"/* > /dev/null  # warm the page cache
for ((run = 1; run <= runs; run++)); do
  echo "run $run of $runs" >&2
  measure gzip-one "$data" "members$few.gz"
  measure gzip-few "$data/split$few" "${gzip_few[@]}"
  measure plain-one "$data" access.log
  measure plain-few "$data/split$few" "${plain_few[@]}"
  measure gzip-many "$data/split$many" "${gzip_many[@]}"
done

for name in gzip-few gzip-many; do
  cmp -s "$results/$name.first" "$results/gzip-one.first" ||
    { echo "FAIL: $name gave a different report from one file" >&2; exit 1; }
done
cmp -s "$results/plain-few.first" "$results/plain-one.first" ||
  { echo "FAIL: plain-few gave a different report from one file" >&2; exit 1; }
cmp -s "$results/plain-one.first" "$results/gzip-one.first" ||
  { echo "FAIL: the plain and the gzip log gave different reports" >&2; exit 1; }

median() {  # median < numbers, one a line
  sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'
}
# ratio_median NAME BASE COLUMN: the median over the runs of NAME / BASE.
ratio_median() {
  paste -d' ' <(cut -d' ' -f"$3" "$results/$1.times") <(cut -d' ' -f"$3" "$results/$2.times") |
    awk '{printf "%.3f\n", $1 / $2}' | median
}
format='%-34s %8s %8s %9s %11s %10s %10s\n'
printf "$format" input "median s" "CPU s" "peak MiB" "time ratio" "CPU ratio" "RSS ratio"
row() {  # row NAME LABEL [BASE]
  local seconds cpu mib time_ratio="" cpu_ratio="" rss_ratio=""
  seconds=$(cut -d' ' -f1 "$results/$1.times" | median)
  cpu=$(cut -d' ' -f3 "$results/$1.times" | median)
  mib=$(cut -d' ' -f2 "$results/$1.times" | median | awk '{printf "%.1f", $1 / 1024}')
  if [[ -n ${3:-} ]]; then
    time_ratio=$(ratio_median "$1" "$3" 1)
    cpu_ratio=$(ratio_median "$1" "$3" 3)
    rss_ratio=$(ratio_median "$1" "$3" 2)
  fi
  printf "$format" "$2" "$seconds" "$cpu" "$mib" "$time_ratio" "$cpu_ratio" "$rss_ratio"
}
row gzip-one "1 gzip file, $few members"
row gzip-few "$few gzip files" gzip-one
row gzip-many "$many gzip files, soft limit $low_soft_limit" gzip-one
row plain-one "1 plain file"
row plain-few "$few plain files" plain-one
echo "targets: time ratio at most 1.2, RSS ratio at most 1.1 (ratios are medians of per-run ratios)"
echo "every run ran under ulimit -Sn $low_soft_limit; all reports identical to the one-file report"
