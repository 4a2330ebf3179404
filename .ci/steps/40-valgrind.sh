#!/usr/bin/env bash
# The built module under valgrind, loaded and driven by the host program and
# by the boundary tests: any memory error or leak fails the step. Runs on the
# plain build that the test workflow has just made.
set -euo pipefail
cd "$(dirname "$0")/../.."

# ZENDREL_BUILD_DIR points it at another plain build.
build="${ZENDREL_BUILD_DIR:-build/default}"
# Keeps the names of an unloaded module's frames, so that the one allocation
# the module keeps for good can be matched after it has been unloaded.
memcheck=(valgrind --error-exitcode=1 --leak-check=full --keep-debuginfo=yes --track-origins=yes
  --suppressions=.ci/valgrind.supp --quiet)

cmake --build "$build" --target zendrel-host boundary_tests -j"$(nproc)"
# The host's default run: the module built beside it, past the frame that adds the device.
# The module runs in the host's worker process, a fork that valgrind follows
# as it does the host; --trace-children also covers a worker started anew.
"${memcheck[@]}" --trace-children=yes "$build/host/zendrel-host" >/dev/null
"${memcheck[@]}" "$build/tests/boundary_tests"
