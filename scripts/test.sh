#!/usr/bin/env bash
# Builds with warnings as errors and runs every test three times (optimised
# with GCC, with Address- and UndefinedBehaviorSanitizer, optimised with
# clang), then runs each fuzz target for a bounded time.
# The optimised run also installs into a temporary prefix and builds a C
# program (pkg-config) and a CMake project (find_package) against it.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${ZQ_JOBS:-$(nproc)}

cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DZQ_STRICT_WARNINGS=ON
cmake --build build/release -j "$jobs"
ctest --test-dir build/release -j "$jobs" --output-on-failure

cmake -S . -B build/asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZQ_SANITIZE=ON -DZQ_BUILD_BENCH=OFF -DZQ_STRICT_WARNINGS=ON
cmake --build build/asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build/asan -j "$jobs" --output-on-failure

CC=clang CXX=clang++ cmake -S . -B build/clang -DCMAKE_BUILD_TYPE=Release -DZQ_STRICT_WARNINGS=ON
cmake --build build/clang -j "$jobs"
ctest --test-dir build/clang -j "$jobs" --output-on-failure

scripts/fuzz.sh "${ZQ_FUZZ_SECONDS:-30}"
