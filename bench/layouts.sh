#!/usr/bin/env bash
# The frame's figures as medians over several code layouts: one build per
# padding (all code moved by that many bytes), each run a few times pinned to
# one core, each figure the median of a layout's runs and then the median
# over the layouts. Where a hot function falls against cache lines moves a
# figure by more than many a change of code, so one build proves little.
# Usage: bench/layouts.sh [preset] [core] [runs]   (default: bench, 12, 5)
# ZENDREL_BENCH_PADDINGS overrides the paddings (default "0 16 32 48").
set -euo pipefail

preset="${1:-bench}"
core="${2:-12}"
runs="${3:-5}"
paddings="${ZENDREL_BENCH_PADDINGS:-0 16 32 48}"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

counters="ratio_to_table_limit ratio_to_limit ratio_to_floor frame_ns table_limit_ns ratio_cold ratio_string ratio_log"
for padding in $paddings; do
  dir="$root/build/$preset-pad$padding"
  (cd "$root" && cmake --preset "$preset" -B "$dir" -DZENDREL_BENCH_CODE_PADDING="$padding" >/dev/null &&
    cmake --build "$dir" --target zendrel_bench -j8 >/dev/null)
  for run in $(seq "$runs"); do
    taskset -c "$core" "$dir/bench/zendrel_bench" --benchmark_filter='^(ratios|ratio_cold|string_ratio|log_ratio/with_sink)' \
      --benchmark_format=json >"$work/$padding-$run.json" 2>/dev/null
  done
done

python3 - "$work" "$runs" "$paddings" $counters <<'PY'
import json, statistics, sys
work, runs, paddings, names = sys.argv[1], int(sys.argv[2]), sys.argv[3].split(), sys.argv[4:]
def load(path):
    with open(path) as f:
        doc = json.load(f)
    values = {}
    for bench in doc["benchmarks"]:
        for name in names:
            if name in bench:
                values[name] = bench[name]
    return doc["context"], values
context = None
per_layout = {name: [] for name in names}
print(f"{'padding':>8} " + " ".join(f"{n:>20}" for n in names))
for padding in paddings:
    samples = {name: [] for name in names}
    for run in range(1, runs + 1):
        context, values = load(f"{work}/{padding}-{run}.json")
        for name, value in values.items():
            samples[name].append(value)
    medians = {name: statistics.median(v) for name, v in samples.items() if v}
    for name, value in medians.items():
        per_layout[name].append(value)
    print(f"{padding:>8} " + " ".join(f"{medians.get(n, float('nan')):>20.3f}" for n in names))
print(f"{'median':>8} " + " ".join(f"{statistics.median(v) if v else float('nan'):>20.3f}" for n, v in per_layout.items()))
print(f"processor: {context.get('processor', 'unknown')}; {len(paddings)} layouts, {runs} runs each")
PY
