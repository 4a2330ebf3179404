#!/usr/bin/env bash
# clang-tidy over the project's sources with the checks in .clang-tidy; every
# warning is an error.
set -euo pipefail
cd "$(dirname "$0")/../.."

# Configured only, with clang, for the compile commands.
cmake -S . -B build/tidy -G "Unix Makefiles" -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DZENDREL_BUILD_BENCH=ON >/dev/null
run-clang-tidy -p build/tidy -quiet -j "$(nproc)" "^$(pwd)/(driver|tests|host|bench)/"
# Not in that build: it needs the fuzz build's sanitizers to link.
clang-tidy -p build/tidy --quiet fuzz/module_fuzzer.cpp fuzz/module_file_fuzzer.cpp
