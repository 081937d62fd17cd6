#!/usr/bin/env bash
# Installs what is missing, builds the release node and runs it. Without KVR_NODE_CONFIG it starts with a
# boot configuration that has no accounts; the node then serves standard input until it is closed.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "$(id -u)" -eq 0 ]; then bash scripts/install-deps.sh; fi
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target korva-node
if [ -z "${KVR_NODE_CONFIG+set}" ]; then
  export KVR_NODE_CONFIG='{"shard":"local","accounts":[]}'
fi
exec ./build/release/app/korva-node "$@"
