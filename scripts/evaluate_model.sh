#!/usr/bin/env bash
# Scores a model on the conversation corpus through the zq-diarize program:
# mean, median and worst DER (collar 0.25 s, overlap scored, optimal
# speaker mapping) per set and condition, and the speakers found; where the
# corpus has recording conditions (test-cond), the held-out sources under
# each condition against the same conversations clean, the share of
# non-speech files put in segments, and a pass or fail line for each bar.
# Usage: evaluate_model.sh [MODEL] [CORPUS] [SET...]
# (defaults: models/demo.zq, build/corpus made by scripts/make_corpus.sh,
# the sets test and test-cond). Extra options for tools/der/evaluate.py go in
# EVAL_OPTIONS.
set -euo pipefail
cd "$(dirname "$0")/.."
model=${1:-models/demo.zq}
corpus=${2:-build/corpus}
shift $(( $# < 2 ? $# : 2 ))
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release > /dev/null
cmake --build build/release --target zq-diarize -j 3 > /dev/null
sets=("$@")
[ ${#sets[@]} -gt 0 ] || sets=(test test-cond)
python3 tools/der/evaluate.py build/release/apps/zq-diarize "$model" "$corpus" "${sets[@]}" ${EVAL_OPTIONS:-}
