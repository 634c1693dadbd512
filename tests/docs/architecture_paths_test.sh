#!/usr/bin/env bash
# Every path docs/ARCHITECTURE.md names in backquotes exists: a path with a
# slash from the top of the tree, a bare file name somewhere in the tree. A page that names files
# that moved misleads the newcomer it is for.
set -euo pipefail
root=${1:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}
page="$root/docs/ARCHITECTURE.md"
missing=0
while IFS= read -r name; do
  case $name in
    *"<"*) ;;
    */*)
      if [[ ! -e $root/$name ]]; then
        echo "docs/ARCHITECTURE.md names $name, which does not exist" >&2
        missing=$((missing + 1))
      fi
      ;;
    *.h | *.cpp | *.sh | *.md)
      if [[ -z $(find "$root/src" "$root/tools" "$root/bench" "$root/scripts" -name "$name" -print -quit) ]]; then
        echo "docs/ARCHITECTURE.md names $name, which is nowhere in the tree" >&2
        missing=$((missing + 1))
      fi
      ;;
  esac
done < <(grep -o '`[^`]*`' "$page" | tr -d '`' | tr ',' '\n' | sed 's/^ *//; s/ .*//' | sort -u)
((missing == 0))
