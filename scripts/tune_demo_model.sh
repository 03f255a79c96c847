#!/usr/bin/env bash
# Chooses the demo model's clustering thresholds on the tune split of the
# corpus (scripts/make_corpus.sh); the best line goes into
# scripts/make_demo_model.sh. Run scripts/make_demo_model.sh first: it leaves
# the fitted units and output matrix in its work folder.
# Usage: tune_demo_model.sh [CORPUS] [WORK_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
corpus=${1:-build/corpus}
work=${2:-build/demo-model}
cmake --build build/release --target zq-make-demo-model zq-diarize -j 3 > /dev/null
/usr/bin/python3 tools/der/tune_thresholds.py build/release/tools/zq-make-demo-model \
  build/release/apps/zq-diarize "$corpus" "$work/tune" -- \
  --units "$work/units.txt" --output "$work/output.txt"
