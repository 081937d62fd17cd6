#!/usr/bin/env bash
# Installs what is missing, checks formatting, builds and runs every test: the fuzz targets on their seed
# corpora (clang, libFuzzer), then the unit and black-box tests (g++, ASan + UBSan). Ends with CTest's summary.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "$(id -u)" -eq 0 ]; then bash scripts/install-deps.sh; fi

jobs=$(nproc)

echo "== format"
bash scripts/format.sh --check

echo "== fuzz targets"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs"
ctest --preset fuzz -j "$jobs"

echo "== benchmarks build (release)"
cmake --preset release >/dev/null
cmake --build --preset release -j "$jobs"

echo "== tests"
cmake --preset dev >/dev/null
cmake --build --preset dev -j "$jobs"
ctest --preset dev -j "$jobs"
