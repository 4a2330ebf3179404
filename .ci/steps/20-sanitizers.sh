#!/usr/bin/env bash
# The whole suite under AddressSanitizer and UndefinedBehaviorSanitizer, then
# the concurrency tests under ThreadSanitizer. Both stop at the first report,
# and a report fails its test, so any finding fails this step.
set -euo pipefail
cd "$(dirname "$0")/../.."

cmake --preset asan
cmake --build --preset asan -j"$(nproc)"
ctest --preset asan

cmake --preset tsan
cmake --build --preset tsan -j"$(nproc)"
ctest --preset tsan
