#!/usr/bin/env bash
# Round trips per second through the network-thread / worker-pool hand-off alone (see
# bench/handoff_bench.cpp), with Google Benchmark. Not part of CI.
#   bench/handoff_bench.sh [benchmark flags, e.g. --benchmark_repetitions=3]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="$root/build-bench-release/handoff_bench"
mkdir -p "$(dirname "$out")"
g++ -std=c++20 -O2 -DNDEBUG -I"$root/src" "$root/bench/handoff_bench.cpp" \
  "$root/src/platform/worker_pool.cpp" "$root/src/platform/log.cpp" \
  -lbenchmark -lfmt -pthread -o "$out"
exec "$out" "$@"
