#!/usr/bin/env bash
# Builds zq-make-demo-model and writes models/demo.zq, the hand-designed demo
# model (no training: tools/make_demo_model.cpp explains every weight).
# The per-band speech level it uses comes from
# scripts/measure_speech_levels.sh. tests/engine/model/test_demo_model.cpp checks the
# model on samples/conversation.mp3 and tests/fixtures/demo/.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release > /dev/null
cmake --build build/release --target zq-make-demo-model -j "$(nproc)" > /dev/null
mkdir -p models
build/release/tools/zq-make-demo-model models/demo.zq
