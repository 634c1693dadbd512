#!/usr/bin/env bash
# Saved tallies: their size, what saving one costs a run, what merging many
# costs, and a check that reports made from tallies are exactly the report
# of one run over all the logs. Prints the figures with their targets.
#
#   bash bench/tally.sh [RUNS]      (default 3 runs of each timed command)
#
# Needs a release build (bash scripts/setup.sh). Uses the narrow and the
# wide log of bench/throughput.sh, made the same way and cached in the same
# place ($GEOTALLY_BENCH_DATA, default ~/.cache/geotally-bench), and adds 30
# tallies of about 3 million addresses each (about 1 GB), each saved from a
# wide log of its own that is made, read once and removed: the tallies of 30
# distinct runs.
set -euo pipefail

runs=${1:-3}
# shellcheck source=bench/bench_data.sh
source "$(dirname "${BASH_SOURCE[0]}")/bench_data.sh"
command -v /usr/bin/time > /dev/null || { echo "missing /usr/bin/time" >&2; exit 1; }

# Tallies of wide logs of 3 million lines, each from a client of its own:
# one per seed, kept; the log is made, read once and removed. Each is a run
# of its own, as the tallies of 30 servers or days are: tallies that share a
# run are refused, so the merge is of 30 runs, never of copies of one. Named
# by the format version, so that the merge reads tallies this build writes.
merge_tallies=30
tally_version=2
merge_tally() { echo "$data/$set_name-merge$1.v$tally_version.tally"; }
for ((i = 1; i <= merge_tallies; i++)); do
  tally=$(merge_tally "$i")
  [[ -s $tally ]] && continue
  echo "making $(basename "$tally") ..." >&2
  "$build/generate-logs" wide-log 3000000 3000000 $((100 + i)) > "$data/merge.log"
  "$geotally" "$ranges.bin" --log-file="$data/merge.log" --date-from=2026-10-31T00:00:00 \
    --save-tally="$tally" > /dev/null
  rm -f "$data/merge.log"
done

start=--date-from=2026-10-31T00:00:00
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# measure NAME COMMAND...: one timed run; appends "seconds peak-KiB
# cpu-seconds" to NAME.times and keeps the report in NAME.out.
measure() {
  local name=$1; shift
  /usr/bin/time -f "%e %M %U %S" -o "$work/last" "$@" > "$work/$name.out"
  [[ $(head -c 1 "$work/$name.out") == "{" ]] || {
    echo "FAIL: $name printed no report:" >&2; head -c 300 "$work/$name.out" >&2; exit 1; }
  awk '{print $1, $2, $3 + $4}' "$work/last" >> "$work/$name.times"
}
median() {  # median COLUMN NAME
  cut -d' ' -f"$1" "$work/$2.times" | sort -g |
    awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'
}
calc() { awk "BEGIN {printf \"$1\", $2}"; }
entries() {  # the number of entries a tally holds, from its end record
  od -An -t u8 -j $(($(stat -c %s "$1") - 20)) -N 8 "$1" | tr -d ' '
}
adds() {  # adds FILE...: an --add-tally option for each
  local file
  for file in "$@"; do printf -- '--add-tally=%s\n' "$file"; done
}

echo "timing ..." >&2
merge10=(); merge30=()
for ((i = 1; i <= merge_tallies; i++)); do
  merge30+=("$(merge_tally "$i")")
  ((i <= 10)) && merge10+=("$(merge_tally "$i")")
done
mapfile -t add10 < <(adds "${merge10[@]}")
mapfile -t add30 < <(adds "${merge30[@]}")
cat "$ranges.bin" "$narrow" "$wide" "${merge30[@]}" > /dev/null  # warm the page cache
load_before=$(cut -d' ' -f1 /proc/loadavg)
for ((run = 1; run <= runs; run++)); do
  echo "run $run of $runs" >&2
  measure wide "$geotally" "$ranges.bin" --log-file="$wide" "$start"
  measure wide-save "$geotally" "$ranges.bin" --log-file="$wide" "$start" \
    --save-tally="$work/wide.tally"
  measure narrow-save "$geotally" "$ranges.bin" --log-file="$narrow" "$start" \
    --save-tally="$work/narrow.tally"
  measure merge10 "$geotally" "$ranges.bin" "${add10[@]}"
  measure merge30 "$geotally" "$ranges.bin" "${add30[@]}"
done
load_after=$(cut -d' ' -f1 /proc/loadavg)
cmp -s "$work/wide.out" "$work/wide-save.out" || { echo "FAIL: saving changed the report" >&2; exit 1; }

# Exactness: each log cut into 24 windows of [from, to) and into 10 files,
# the tallies merged flat and as a tree, against the one run.
echo "checking exactness ..." >&2
# The generator spreads the lines over three days from 2026-11-01T00:00:00Z.
bounds=(2026-10-31T00:00:00)
for ((h = 3; h < 72; h += 3)); do bounds+=("$(date -u -d "2026-11-01 00:00:00 UTC + $h hours" +%Y-%m-%dT%H:%M:%S)"); done
exact() {  # exact NAME LOG: all four ways give the one-run report
  local name=$1 log=$2 i
  "$geotally" "$ranges.bin" --log-file="$log" "$start" > "$work/$name-one.out"
  local windows=() files=()
  for ((i = 0; i < 24; i++)); do
    local to=()
    ((i + 1 < 24)) && to=(--date-to="${bounds[i + 1]}")
    "$geotally" "$ranges.bin" --log-file="$log" --date-from="${bounds[i]}" "${to[@]}" \
      --save-tally="$work/$name-w$i.tally" > /dev/null
    windows+=("$work/$name-w$i.tally")
  done
  split -n l/10 -d "$log" "$work/$name-part"
  for ((i = 0; i < 10; i++)); do
    "$geotally" "$ranges.bin" --log-file="$work/$name-part0$i" "$start" \
      --save-tally="$work/$name-f$i.tally" > /dev/null
    rm "$work/$name-part0$i"
    files+=("$work/$name-f$i.tally")
  done
  # Flat: all at once. Tree: groups of four (windows) or three (files),
  # then the groups.
  tree() {  # tree NAME SIZE TALLY...
    local tag=$1 size=$2; shift 2
    local groups=() g=0
    while (($# > 0)); do
      local group=("${@:1:size}")
      shift $((${#group[@]}))
      mapfile -t options < <(adds "${group[@]}")
      "$geotally" "$ranges.bin" "${options[@]}" --save-tally="$work/$tag-g$g.tally" > /dev/null
      groups+=("$work/$tag-g$g.tally"); g=$((g + 1))
    done
    mapfile -t options < <(adds "${groups[@]}")
    "$geotally" "$ranges.bin" "${options[@]}"
  }
  local split
  for split in windows files; do
    local -n parts=$split
    mapfile -t options < <(adds "${parts[@]}")
    "$geotally" "$ranges.bin" "${options[@]}" > "$work/$name-$split-flat.out"
    local size=4; [[ $split == files ]] && size=3
    tree "$name-$split" "$size" "${parts[@]}" > "$work/$name-$split-tree.out"
    for shape in flat tree; do
      if ! cmp -s "$work/$name-one.out" "$work/$name-$split-$shape.out"; then
        echo "FAIL: $name log, $split merged $shape: the report differs from one run's" >&2
        diff "$work/$name-one.out" "$work/$name-$split-$shape.out" | head >&2
        exit 1
      fi
    done
    rm -f "${parts[@]}" "$work/$name-$split"-g*.tally
  done
}
exact narrow "$narrow"
exact wide "$wide"

wide_entries=$(entries "$work/wide.tally")
narrow_entries=$(entries "$work/narrow.tally")
merged_entries=0
for tally in "${merge30[@]}"; do merged_entries=$((merged_entries + $(entries "$tally"))); done
echo
echo "medians of $runs runs; load average $load_before before, $load_after after ($(nproc) cores)"
printf '%-34s %10s %10s %10s\n' command "median s" "peak MiB" "cpu s"
row() {
  printf '%-34s %10s %10s %10s\n' "$2" "$(median 1 "$1")" "$(calc %.1f "$(median 2 "$1") / 1024")" \
    "$(median 3 "$1")"
}
row wide "geotally (wide)"
row wide-save "geotally --save-tally (wide)"
row narrow-save "geotally --save-tally (narrow)"
row merge10 "merge 10 tallies"
row merge30 "merge 30 tallies"
echo "tallies: wide $wide_entries addresses, narrow $narrow_entries; the 30 merged hold $merged_entries"

figure() {  # figure LABEL VALUE UNIT LIMIT
  local verdict
  verdict=$(awk -v v="$2" -v l="$4" 'BEGIN {print (v <= l) ? "met" : "NOT MET"}')
  printf '%-40s %8s %-4s target <= %s %s: %s\n' "$1" "$2" "$3" "$4" "$3" "$verdict"
}
echo
figure "tally size per address (wide)" "$(calc %.2f "$(stat -c %s "$work/wide.tally") / $wide_entries")" B 16
figure "tally size per address (narrow)" "$(calc %.2f "$(stat -c %s "$work/narrow.tally") / $narrow_entries")" B 12
figure "--save-tally / plain run (wide)" "$(calc %.3f "$(median 1 wide-save) / $(median 1 wide)")" x 1.10
figure "the same in CPU seconds" "$(calc %.3f "$(median 3 wide-save) / $(median 3 wide)")" x 1.10
figure "merge of 30 / one run (wide)" "$(calc %.2f "$(median 1 merge30) / $(median 1 wide)")" x 3
figure "the same in CPU seconds" "$(calc %.2f "$(median 3 merge30) / $(median 3 wide)")" x 3
figure "merge of 30 peak RSS" "$(calc %.1f "$(median 2 merge30) / 1024")" MiB 64
figure "merge of 30 / merge of 10 peak RSS" "$(calc %.2f "$(median 2 merge30) / $(median 2 merge10)")" x 1.1
echo
echo "exact: narrow and wide, cut into 24 windows and into 10 files, merged flat and as a tree,"
echo "each gave the one-run report byte for byte"
