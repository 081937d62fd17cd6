#!/usr/bin/env bash
# Builds the release tree and prints the node's end-to-end benchmark: game-command round trips through the
# node against bare libcurl requests, and the resident memory of a node with 50 logged-in characters.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target korva-node node_bench
build/release/bench/node_bench build/release/app/korva-node
