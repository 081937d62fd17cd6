#!/usr/bin/env bash
# Formats the tree with clang-format (house style in .clang-format); --check only reports and fails.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files -co --exclude-standard -- '*.h' '*.cc' | while read -r f; do [ -f "$f" ] && echo "$f"; done)
[ ${#files[@]} -eq 0 ] && exit 0
if [ "${1:-}" = "--check" ]; then
  clang-format-14 --dry-run --Werror "${files[@]}" 2>/dev/null || {
    clang-format-14 --dry-run "${files[@]}" 2>&1 | grep -E '^[^ ].*warning' | cut -d: -f1 | sort -u | sed 's/^/unformatted: /'
    echo "run scripts/format.sh to format the tree" >&2
    exit 1
  }
else
  clang-format-14 -i "${files[@]}"
fi
