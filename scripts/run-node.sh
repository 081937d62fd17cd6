#!/usr/bin/env bash
# Installs what is missing, builds the release node and runs it. Standard output is the node's JSON
# channel: everything else the script runs writes to standard error. The boot configuration comes as the
# node takes it: from KVR_NODE_CONFIG when that is set, else from the first line of standard input.
set -euo pipefail
cd "$(dirname "$0")/.."
exec 3>&1 1>&2
if [ "$(id -u)" -eq 0 ]; then bash scripts/install-deps.sh; fi
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target korva-node
exec ./build/release/app/korva-node "$@" 1>&3 3>&-
