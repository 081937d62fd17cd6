#!/usr/bin/env bash
# Builds the release tree and prints the node's end-to-end benchmark: game-command round trips through the
# node against bare libcurl requests, and the resident memory of a node with 50 logged-in characters.
# The build runs with a bounded number of jobs; the benchmark, the node it starts and its loopback server all
# run on one core, three times, and the median ratio is printed last with the machine's load.
#   KORVA_BUILD_JOBS  build jobs (default 2)
#   KORVA_BUILD_CPUS  cores the build may use, as taskset takes them (default: every core)
#   KORVA_BENCH_CPU   the one core of the benchmark (default: the last core)
#   KORVA_BENCH_RUNS  runs of the benchmark (default 3)
set -euo pipefail
cd "$(dirname "$0")/.."
cores=$(nproc)
jobs=${KORVA_BUILD_JOBS:-2}
build_cpus=${KORVA_BUILD_CPUS:-0-$((cores - 1))}
bench_cpu=${KORVA_BENCH_CPU:-$((cores - 1))}
runs=${KORVA_BENCH_RUNS:-3}

cmake --preset release >/dev/null
taskset -c "$build_cpus" cmake --build --preset release -j "$jobs" --target korva-node node_bench

ratios=()
for run in $(seq "$runs"); do
  echo "== run $run of $runs on core $bench_cpu; load average $(cut -d' ' -f1-3 /proc/loadavg) on $cores cores"
  out=$(taskset -c "$bench_cpu" build/release/bench/node_bench build/release/app/korva-node)
  echo "$out"
  ratios+=("$(sed -n 's/^ratio node_game_command \/ curl_get = //p' <<<"$out")")
done
median=$(printf '%s\n' "${ratios[@]}" | sort -n | awk '{r[NR] = $1} END {print r[int((NR + 1) / 2)]}')
echo "median ratio node_game_command / curl_get = $median (runs: ${ratios[*]})"
