#!/usr/bin/env bash
# Builds the library and the command-line program (optimised, into
# build/release) when needed, then runs zq-diarize with the given arguments.
# Example: scripts/diarize.sh samples/conversation.mp3
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build/release"
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" -j "$(nproc)" --target zq-diarize >/dev/null
exec "$build/apps/zq-diarize" "$@"
