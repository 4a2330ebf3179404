#!/usr/bin/env bash
# The frame-path benchmarks, built with gcc and with clang in their optimised
# presets and run briefly, so that they keep building and their check of the
# bytes every kernel delivers keeps passing: each binary exits with 1 before
# any timing if a kernel hands over other bytes than the module. Their
# figures are printed, never judged: CI machines differ and share their cores.
set -euo pipefail
cd "$(dirname "$0")/../.."

for preset in bench bench-clang; do
  cmake --preset "$preset"
  cmake --build --preset "$preset"
  build/"$preset"/bench/zendrel_bench --benchmark_min_time=0.01
done
ZENDREL_FRAME_LOOP=build/bench/bench/zendrel_frame_loop bench/instructions.sh 100000
