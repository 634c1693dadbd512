#!/usr/bin/env bash
# Installs and builds only what the programs need, and runs geotally on the
# bundled sample: a database made from sample/ranges.csv, and one plain and
# one gzip log. The summary on standard error says what the run read.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$("$root/scripts/setup.sh" tools | tail -n 1)
set -x
"$build/geotally" "$build/sample/sample.bin" \
  --log-file="$root/sample/access.log" --log-file="$root/sample/access-2.log.gz" \
  --date-from=2026-11-01T00:00:00 --summary
