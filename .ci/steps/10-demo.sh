#!/usr/bin/env bash
# The README's first command, as a new user types it: build, then run the
# freshly built module in zendrel-host.
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake --workflow --preset demo
