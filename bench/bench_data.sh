# Sourced by the benchmark scripts: the build they measure and the test data
# they share, generated deterministically once and cached in
# $GEOTALLY_BENCH_DATA (default ~/.cache/geotally-bench). Sets root, build,
# data, geotally, set_name, ranges, narrow and wide, and makes the database
# (a BIN file, and the same countries as a MaxMind DB file) and the narrow
# and wide logs when they are not there yet.

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${GEOTALLY_BUILD:-$root/build/release}
data=${GEOTALLY_BENCH_DATA:-$HOME/.cache/geotally-bench}
geotally=$build/geotally
for tool in "$geotally" "$build/make-geodb" "$build/generate-logs" "$build/mmdb-from-bin"; do
  [[ -x $tool ]] || { echo "missing $tool: run bash scripts/setup.sh first" >&2; exit 1; }
done

# The file names carry the generator's version: change it whenever the
# generator's output changes, so that stale cached data is never measured.
set_name=realistic1
mkdir -p "$data"
make_once() {  # make_once FILE COMMAND...: runs COMMAND > FILE unless FILE exists
  local file=$1; shift
  if [[ ! -s $file ]]; then
    echo "generating $(basename "$file") ..." >&2
    "$@" > "$file.partial" && mv "$file.partial" "$file"
  fi
}
# median COLUMN NAME: the median of one column of $results/NAME.times, where
# the scripts note one timed run a line.
median() {
  cut -d' ' -f"$1" "$results/$2.times" | sort -g |
    awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'
}
ranges=$data/$set_name-ranges
narrow=$data/$set_name-narrow.log
wide=$data/$set_name-wide.log
make_once "$ranges.csv" "$build/generate-logs" realistic-ranges 520000 210000 1
[[ -s $ranges.bin ]] || "$build/make-geodb" "$ranges.csv" "$ranges.bin"
if [[ ! -s $ranges.mmdb ]]; then
  echo "generating $(basename "$ranges.mmdb") ..." >&2
  "$build/mmdb-from-bin" "$ranges.bin" "$ranges.mmdb.partial" && mv "$ranges.mmdb.partial" "$ranges.mmdb"
fi
make_once "$narrow" "$build/generate-logs" narrow-log 5000000 200000 2
make_once "$wide" "$build/generate-logs" wide-log 5000000 3000000 3
