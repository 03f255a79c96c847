#!/usr/bin/env bash
# Builds the optimised tree (build/release) if needed and runs every
# benchmark program in it, one after the other, printing their outputs.
# bench_decode also needs ffmpeg and sox on the PATH (it says so and skips
# otherwise). Use at most a few cores elsewhere while it runs: the figures
# are single-threaded wall-clock times.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/release
jobs=${ZQ_BUILD_JOBS:-$(nproc)}

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DZQ_BUILD_BENCH=ON > /dev/null
cmake --build "$build" -j "$jobs"

status=0
# One program per bench/bench_*.cpp (a stale binary of a removed source is not run).
for source in bench/bench_*.cpp; do
  program="$build/bench/$(basename "$source" .cpp)"
  [ -x "$program" ] || { echo "($program was not built)"; status=1; continue; }
  echo "=== $(basename "$program")"
  "$program" || { echo "($(basename "$program") failed with status $?)"; status=1; }
  echo
done
exit $status
