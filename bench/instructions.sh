#!/usr/bin/env bash
# Instructions per frame, counted by callgrind: the same on any machine under
# any load, so a change in the frame path shows as a change in this figure.
# Usage: bench/instructions.sh [frames]   (default 100000, after the addition)
# Builds the bench preset first unless ZENDREL_FRAME_LOOP names the program.
set -euo pipefail

frames="${1:-100000}"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
program="${ZENDREL_FRAME_LOOP:-}"
if [[ -z "$program" ]]; then
  (cd "$root" && cmake --preset bench >/dev/null && cmake --build --preset bench --target zendrel_frame_loop >/dev/null)
  program="$root/build/bench/bench/zendrel_frame_loop"
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# Only the measured batches are counted; the start, the 2000 frames before the
# addition and the addition itself are not.
valgrind --tool=callgrind --callgrind-out-file="$work/out" --collect-atstart=no \
  --toggle-collect='*Measured*' "$program" "$frames" >"$work/stdout" 2>"$work/stderr" || {
  cat "$work/stderr" >&2
  exit 1
}
callgrind_annotate --inclusive=yes --threshold=100 "$work/out" >"$work/report"

# Inclusive instructions of the first function whose name matches, per frame.
per_frame() {
  local total
  total="$(grep -F -m1 "$1" "$work/report" | awk '{gsub(",", "", $1); print $1}')"
  if [[ -z "$total" ]]; then
    echo "no figure for $1 in the profile" >&2
    exit 1
  fi
  awk -v total="$total" -v frames="$frames" 'BEGIN { printf "%.1f", total / frames }'
}

frame="$(per_frame 'CServerDriver_Sample::RunFrame()')"
limit="$(per_frame 'LimitKernel(')"
naive="$(per_frame 'NaiveKernel(')"
floor="$(per_frame 'FloorKernel(')"
echo "instructions per frame over $frames frames, each with the host's reading of the pose:"
echo "  frame (server RunFrame)  $frame"
echo "  limit                    $limit"
echo "  naive                    $naive"
echo "  floor (host call alone)  $floor"
