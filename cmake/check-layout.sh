#!/usr/bin/env bash
# Fails on an include that goes up the project's layers: runtime/ <- driver/
# <- host/, bench/, fuzz/, tests/, and inside host/ from one layer to a
# higher one. Each folder names the folders it may include from (the most
# specific folder first); an include of a folder not named is reported, and
# so is a name with no folder that is not a generated header of the build.
# Usage: check-layout.sh [source root]
set -euo pipefail
cd "${1:-$(dirname "${BASH_SOURCE[0]}")/..}"

# folder | the folders its sources may include from (most specific first)
# Inside host/, each layer below the next: the command line on top, the
# platform at the bottom; a file at host/ itself (main.cpp) or in its tests
# may take any of them.
readonly RULES='
runtime           runtime
driver            runtime driver
tests/support     runtime driver tests/support
tests             runtime driver tests
host/common       runtime host/common
host/platform     runtime host/common host/platform
host/module_file  runtime host/common host/platform host/module_file
host/worker       runtime host/common host/platform host/module_file host/worker
host/supervisor   runtime host/common host/platform host/module_file host/worker host/supervisor
host/run          runtime host/common host/platform host/module_file host/worker host/supervisor host/run
host/check        runtime host/common host/platform host/module_file host/worker host/supervisor host/run host/check
host/render       runtime host/common host/platform host/module_file host/worker host/supervisor host/run host/check host/render
host/cli          runtime host/common host/platform host/module_file host/worker host/supervisor host/run host/check host/render host/cli
host              runtime host
bench             runtime driver bench
fuzz              runtime driver host tests/support fuzz
'

allowed_for() {
  local folder allowed
  while read -r folder allowed; do
    [[ -n "$folder" ]] || continue
    if [[ "$1" == "$folder/"* ]]; then
      echo "$allowed"
      return
    fi
  done <<<"$RULES"
}

status=0
checked=0
while IFS= read -r -d '' file; do
  allowed="$(allowed_for "$file")"
  [[ -n "$allowed" ]] || continue
  checked=$((checked + 1))
  while IFS=: read -r line target; do
    # Headers the build generates sit in no folder of the tree.
    [[ "$target" == */* ]] || continue
    ok=0
    for root in $allowed; do
      [[ "$target" == "$root/"* ]] && { ok=1; break; }
    done
    if [[ $ok -eq 0 ]]; then
      echo "$file:$line: includes \"$target\", above what $(dirname "$file")/ may use ($allowed)" >&2
      status=1
    fi
  done < <(grep -n '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" | sed 's/^\([0-9]*\):.*"\([^"]*\)".*/\1:\2/')
done < <(find runtime driver host bench fuzz tests -type f \( -name '*.h' -o -name '*.cpp' -o -name '*.c' \) -print0 | sort -z)

[[ $checked -gt 0 ]] || { echo "check-layout: no sources found under $(pwd)" >&2; exit 1; }
[[ $status -eq 0 ]] && echo "layout: $checked sources, no include from a lower folder to a higher one"
exit $status
