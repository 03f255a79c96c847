#!/usr/bin/env bash
# Builds and runs every test twice (optimised, then with Address- and
# UndefinedBehaviorSanitizer), then runs each fuzz target for a bounded time.
# The optimised run also installs into a temporary prefix and builds a C
# program (pkg-config) and a CMake project (find_package) against it.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release
cmake --build build/release -j "$jobs"
ctest --test-dir build/release -j "$jobs" --output-on-failure

cmake -S . -B build/asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZQ_SANITIZE=ON -DZQ_BUILD_BENCH=OFF
cmake --build build/asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build/asan -j "$jobs" --output-on-failure

scripts/fuzz.sh "${ZQ_FUZZ_SECONDS:-30}"
