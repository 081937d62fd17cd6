#!/usr/bin/env bash
# Installs what is missing, checks formatting, the layers and the test files' unity names, builds the
# optimised tree with g++ (the node, the benchmarks and the endurance run), runs the node once through
# scripts/run-node.sh, builds the sanitizer tree with clang++ (AddressSanitizer +
# UndefinedBehaviorSanitizer, the tests and the libFuzzer targets from the same objects),
# then runs every test and every fuzz target on its seed corpus in the sanitizer tree, and last the short form
# of the endurance run: the release node with many bots against the faulty loopback game for 0.6 of a game
# hour, and its refusing form (bench/endurance.cc; about three minutes for both).
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "$(id -u)" -eq 0 ]; then bash scripts/install-deps.sh; fi

jobs=$(nproc)
stage() { echo "== $1 ($(date -u +%H:%M:%S))"; }

stage "format"
bash scripts/format.sh --check

stage "layers"
bash scripts/check-layers.sh

stage "unity names"
bash scripts/check-unity-names.sh

stage "release build (g++ -O2: node, benchmarks, endurance run)"
cmake --preset release >/dev/null
cmake --build --preset release -j "$jobs"

stage "run script (its standard output is only the node's lines; the tree is built, so it builds nothing)"
bash scripts/check-run-node.sh

stage "sanitizer build (clang++, ASan + UBSan: tests, fuzz targets)"
cmake --preset dev >/dev/null
cmake --build --preset dev -j "$jobs"

stage "tests and fuzz targets"
ctest --preset dev -j "$jobs"

stage "endurance run, short form (release node, faulty loopback game)"
build/release/bench/endurance build/release/app/korva-node --ci
build/release/bench/endurance build/release/app/korva-node --ci --refusing
