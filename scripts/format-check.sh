#!/usr/bin/env bash
# Fails, naming the files, when a C++ source is not laid out as the
# project's .clang-format says. Usage: scripts/format-check.sh [--fix]
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
formatter=$(command -v clang-format || true)
if [[ -z "$formatter" ]]; then
  echo "format check: clang-format is not installed (scripts/setup.sh installs it)" >&2
  exit 1
fi
mapfile -d '' files < <(git ls-files -z -- '*.cpp' '*.h')
if [[ "${1:-}" == --fix ]]; then
  "$formatter" -i "${files[@]}"
  exit 0
fi
unformatted=()
for file in "${files[@]}"; do
  if ! "$formatter" --dry-run --Werror "$file" >/dev/null 2>&1; then
    unformatted+=("$file")
  fi
done
if ((${#unformatted[@]} > 0)); then
  echo "format check: ${#unformatted[@]} files differ from clang-format's layout:" >&2
  printf '  %s\n' "${unformatted[@]}" >&2
  echo "run: bash scripts/format-check.sh --fix" >&2
  exit 1
fi
echo "format check: ${#files[@]} files as clang-format lays them out"
