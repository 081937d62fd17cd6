#!/usr/bin/env bash
# Installs what is missing, checks formatting, the layers, the test files' unity names and that no store
# drops a write's outcome, builds the
# optimised tree with g++ (the node, the benchmarks and the endurance run), runs the node once through
# scripts/run-node.sh, builds the sanitizer tree with clang++ (AddressSanitizer +
# UndefinedBehaviorSanitizer, the tests and the libFuzzer targets from the same objects),
# then runs every test and every fuzz target on its seed corpus in the sanitizer tree, and last the short form
# of the endurance run: the release node with many bots against the faulty loopback game for 0.6 of a game
# hour (bench/endurance.cc; about a minute). The refusing form of the endurance run (six bots refused by the
# game for 2.25 minutes on the clock, most of it waiting out back-offs) runs in the background during the
# sanitizer build: load can only lengthen its waits, which it bounds from below; it reports after the tests.
# The check that every source file of the libraries and the node compiles on its own includes
# (scripts/check-own-includes.sh) runs in the background at the lowest priority during the tests, whose
# processes leave about a third of the two cores idle waiting on timers; it reports after them.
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

stage "store outcomes"
bash scripts/check-store-outcomes.sh

stage "locked writes"
bash scripts/check-locked-writes.sh

stage "log targets"
bash scripts/check-log-targets.sh

stage "release build (g++ -O2: node, benchmarks, endurance run)"
cmake --preset release >/dev/null
cmake --build --preset release -j "$jobs"

stage "run script (its standard output is only the node's lines; the tree is built, so it builds nothing)"
bash scripts/check-run-node.sh

stage "endurance run, refusing form, started in the background (release node, refusing loopback game)"
# Its output waits in the release tree until its stage below.
refusing_log=build/release/endurance-refusing.log
build/release/bench/endurance build/release/app/korva-node --ci --refusing >"$refusing_log" 2>&1 &
refusing_pid=$!
# A stage that fails ends the script: the refusing run must not outlive it.
includes_pid=
trap '[ -z "$refusing_pid" ] || kill "$refusing_pid" 2>/dev/null || true
      [ -z "$includes_pid" ] || kill -- "-$includes_pid" 2>/dev/null || true' EXIT

stage "sanitizer build (clang++, ASan + UBSan: tests, fuzz targets)"
cmake --preset dev >/dev/null
cmake --build --preset dev -j "$jobs"

stage "tests and fuzz targets"
# A fresh tree has no record of its tests' times, and CTest would start the unit suites in the order they
# were found, a long one perhaps last with the other core idle. scripts/test-times.txt is such a record
# (CTestCostData.txt of a whole run on two cores; refresh it from a run's file when the suites change):
# the longest suites start first, after the fuzz targets, which come first by their own cost.
times=build/dev/Testing/Temporary/CTestCostData.txt
if [ ! -e "$times" ]; then
  mkdir -p "$(dirname "$times")"
  cp scripts/test-times.txt "$times"
fi
includes_log=build/dev/own-includes.log
# A process group of its own, so that the trap ends the compilers with it.
set -m
nice -n 19 bash scripts/check-own-includes.sh "$jobs" >"$includes_log" 2>&1 &
includes_pid=$!
set +m
ctest --preset dev -j "$jobs"

stage "every source file on its own includes (started with the tests)"
includes_status=0
wait "$includes_pid" || includes_status=$?
includes_pid=
cat "$includes_log"
[ "$includes_status" -eq 0 ]

stage "endurance run, refusing form (started before the sanitizer build)"
refusing_status=0
wait "$refusing_pid" || refusing_status=$?
refusing_pid=
cat "$refusing_log"

stage "endurance run, short form (release node, faulty loopback game)"
build/release/bench/endurance build/release/app/korva-node --ci
exit "$refusing_status"
