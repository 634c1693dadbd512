#!/usr/bin/env bash
# Sets everything up, builds, and runs geotally on the bundled sample: a
# database made from sample/ranges.csv, and one plain and one gzip log.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$("$root/scripts/setup.sh" release | tail -n 1)
set -x
"$build/geotally" "$build/sample/sample.bin" \
  --log-file="$root/sample/access.log" --log-file="$root/sample/access-2.log.gz" \
  --date-from=2026-11-01T00:00:00
