#!/usr/bin/env bash
# Times two builds of zendrel-host side by side on the same module: a run
# and a check, each played by both hosts in turn, ROUNDS times, so that a
# machine that slows or speeds up meanwhile weighs on both alike. Prints
# each host's median and the second's over the first's.
#
#   bench/host_side_by_side.sh OLD_HOST NEW_HOST MODULE [ROUNDS]
#
# OLD_HOST is, for one, a host built from an earlier commit:
#   git worktree add /tmp/old <commit> && cmake --preset default -S /tmp/old -B /tmp/old/build/default \
#     && cmake --build /tmp/old/build/default --target zendrel-host
set -euo pipefail

if [[ $# -lt 3 ]]; then
  sed -n '2,12p' "$0" | sed 's/^# \{0,1\}//'
  exit 2
fi
readonly old=$1 new=$2 module=$3 rounds=${4:-21}

# Nanoseconds one command takes, its output dropped; a failure ends the script.
time_one() {
  local start end
  start=$(date +%s%N)
  "$@" > /dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }
  end=$(date +%s%N)
  echo $((end - start))
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

compare() {
  local what=$1
  shift
  local -a first=() second=()
  for ((round = 0; round < rounds; ++round)); do
    # Turn about, so that neither always goes first.
    if ((round % 2 == 0)); then
      first+=("$(time_one "$old" "$@")")
      second+=("$(time_one "$new" "$@")")
    else
      second+=("$(time_one "$new" "$@")")
      first+=("$(time_one "$old" "$@")")
    fi
  done
  local a b
  a=$(printf '%s\n' "${first[@]}" | median)
  b=$(printf '%s\n' "${second[@]}" | median)
  awk -v what="$what" -v a="$a" -v b="$b" -v n="$rounds" \
    'BEGIN { printf "%-6s old %8.1f ms   new %8.1f ms   new/old %.3f   (median of %d)\n", what, a / 1e6, b / 1e6, b / a, n }'
}

compare run "$module"
compare check check "$module"
