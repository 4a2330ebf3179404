#!/usr/bin/env bash
# The frame-path benchmarks: built in their optimised preset and run briefly,
# so that they keep building and their check of the reported bytes keeps
# passing. Their figures are printed, never judged: CI machines differ and
# share their cores.
set -euo pipefail
cd "$(dirname "$0")/../.."

cmake --preset bench
cmake --build --preset bench
build/bench/bench/zendrel_bench --benchmark_min_time=0.01
ZENDREL_FRAME_LOOP=build/bench/bench/zendrel_frame_loop bench/instructions.sh 100000
