#!/usr/bin/env bash
# The node's log targets are one closed list, core/base/log_targets.def: KORVA_LOG's directives are checked
# against it and README.md lists it. Checks that every target the sources name (a `Target kName("...")`
# outside the tests) is a row of the list, that every row is named by a source, and that README.md names
# every row. Prints each fault as "file:line: ..." or "...: ..." and fails when there is one.
set -euo pipefail
cd "$(dirname "$0")/.."

def=core/base/log_targets.def
faults=0

listed=$(grep -oE '^KORVA_LOG_TARGET\("[^"]+"\)' "$def" | sed -E 's/^KORVA_LOG_TARGET\("(.*)"\)$/\1/' | LC_ALL=C sort)
if [ -n "$(printf '%s\n' "$listed" | uniq -d)" ]; then
  printf '%s\n' "$listed" | uniq -d | sed "s|^|$def: listed twice: |"
  faults=1
fi

named=""
while IFS= read -r hit; do
  file=${hit%%:*}
  rest=${hit#*:}
  line=${rest%%:*}
  target=$(printf '%s' "$rest" | grep -oE 'Target [A-Za-z_0-9]+[({]"[^"]+"' | sed -E 's/.*"([^"]+)"$/\1/')
  named+="$target"$'\n'
  # A here-string, not a pipe: grep -q leaves as soon as it matches, and under pipefail the writer's broken pipe
  # would count as no match.
  if ! grep -qxF "$target" <<<"$listed"; then
    echo "$file:$line: log target \"$target\" is not in $def"
    faults=1
  fi
done < <(grep -rnE 'Target [A-Za-z_0-9]+[({]"[^"]+"' app core --include='*.cc' --include='*.h' | grep -v '_test\.cc:')

while IFS= read -r target; do
  [ -z "$target" ] && continue
  if ! grep -qxF "$target" <<<"$named"; then
    echo "$def: \"$target\" is named by no source"
    faults=1
  fi
  if ! grep -qF "\`$target\`" README.md; then
    echo "README.md: does not list the log target \"$target\""
    faults=1
  fi
done <<<"$listed"

exit "$faults"
