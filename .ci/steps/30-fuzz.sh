#!/usr/bin/env bash
# A bounded libFuzzer run over the module's inputs, starting from the seed
# corpus. A crash, a sanitizer report, a leak or a guard byte that changed
# (the target aborts on it) stops the run with a non-zero status and leaves
# the input that did it in build/fuzz/.
set -euo pipefail
cd "$(dirname "$0")/../.."

seconds="${ZENDREL_FUZZ_SECONDS:-60}"
cmake --preset fuzz
cmake --build --preset fuzz -j"$(nproc)"

# New inputs go to a scratch folder; the seed corpus in the repo stays as it is.
found="$(mktemp -d)"
trap 'rm -rf "$found"' EXIT
build/fuzz/fuzz/module_fuzzer -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
  -dict=fuzz/module.dict -artifact_prefix=build/fuzz/ "$found" fuzz/corpus

# The host's own parser of hostile bytes, with its memory capped: any
# allocation past the cap is reported as a failure.
mkdir "$found/module-file"
build/fuzz/fuzz/module_file_fuzzer -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
  -rss_limit_mb=512 -malloc_limit_mb=64 -dict=fuzz/module_file.dict -artifact_prefix=build/fuzz/ \
  "$found/module-file" fuzz/module_file_corpus
