#!/usr/bin/env bash
# Runs the node through scripts/run-node.sh as a controller does (a boot line without accounts on standard
# input, a line that is no command, then shutdown) and fails unless its standard output holds only the
# node's own lines: the hello line, then the error line. Cheap after a release build: the script's own
# build step then has nothing to do.
set -euo pipefail
cd "$(dirname "$0")/.."

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf '%s\n' '{"shard":"local","accounts":[]}' '{"cmd":"stop","account_id":"a"}' '{"cmd":"shutdown"}' |
  env -u KVR_NODE_CONFIG XDG_CONFIG_HOME="$work/config" KORVA_NODE_STATE_DIR="$work/state" \
    bash scripts/run-node.sh >"$work/out" 2>"$work/err" || {
  echo "scripts/run-node.sh failed:" >&2
  cat "$work/err" >&2
  exit 1
}

fail() {
  echo "scripts/run-node.sh: $1; its standard output was:" >&2
  cat "$work/out" >&2
  exit 1
}
mapfile -t lines <"$work/out"
[ "${#lines[@]}" -eq 2 ] || fail "expected 2 lines, got ${#lines[@]}"
[[ ${lines[0]} == '{"type":"hello","protocol":1,'* ]] || fail "the first line is not the node's hello"
[ "${lines[1]}" = '{"type":"error","account_id":null,"message":"bad command: missing field `char_id`"}' ] ||
  fail "the second line is not the node's answer to the line that is no command"
echo "scripts/run-node.sh: standard output holds only the node's lines"
