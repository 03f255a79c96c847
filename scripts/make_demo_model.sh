#!/usr/bin/env bash
# Rebuilds models/demo.zq bit for bit from an empty work folder: generates the
# training speech of every speaker that fitting may use (real voices of the
# Debian packages below, and espeak-ng voices; tools/corpus/make_corpus.py
# streams), places one first-layer unit on each mel band (tools/corpus/
# fit_demo_model.py units), trains further first-layer units with torch
# (tools/corpus/train_units.py), fits the output matrix in closed form on what
# the engine itself computes over conversations of the training voices
# (make_corpus.py conversations; fit_demo_model.py output) and writes the model
# with the clustering thresholds. The choices are in
# scripts/demo_model_choices.sh; scripts/tune_demo_model.sh made them by
# leaving one source out. models/README.md describes the model, its sources
# and their licences. Installs the build-only packages it needs when they are
# missing.
# Usage: make_demo_model.sh [WORK_DIR] (default build/demo-model).
set -euo pipefail
cd "$(dirname "$0")/.."
work=${1:-build/demo-model}
. scripts/demo_model_choices.sh

packages=(espeak-ng sox libsox-fmt-all ffmpeg python3-numpy python3-torch
  ktuberling-data klettres-data tuxpaint-stamps-default 0ad-data codec2-examples
  flight-of-the-amazon-queen saytime gcin-voice warzone2100-data pocketsphinx-testdata)
# The development beds, for conversations under recording conditions.
[ ${#talk_conditions[@]} -eq 0 ] || packages+=(openarena-data warzone2100-music)
# The speech detector's music and the development recorded noise.
[ ${#detector[@]} -eq 0 ] || packages+=(openarena-data wesnoth-1.16-music hyperrogue-music)
scripts/install_missing.sh "${packages[@]}"

cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release > /dev/null
cmake --build build/release --target zq-make-demo-model -j 3 > /dev/null
tool=build/release/tools/zq-make-demo-model
py=/usr/bin/python3
export OPENBLAS_NUM_THREADS=1 OMP_NUM_THREADS=1

mkdir -p "$work/cache"
export ZQ_CORPUS_CACHE="$work/cache"
jobs=()
for part in 0 1 2 3 4 5 6 7; do
  "$py" tools/corpus/make_corpus.py streams "$work/train" 2026 "$part" 8 espeak &
  jobs+=($!)
done
for job in "${jobs[@]}"; do wait "$job"; done

# Conversations of the training voices: the first ones of every condition of
# each leave-one-out pool, as scripts/make_corpus.sh makes them, and with
# `talk_conditions` the same conversations again, each under one recording
# condition of the development beds (make_corpus.py conditioned); the output
# directions are fitted on their turns. One job per pool, so that no two jobs
# measure one speaker's pitch.
folds=$("$py" -c 'import sys; sys.path.insert(0, "tools/corpus"); import sources; print(" ".join(sources.FOLDS))')
jobs=()
for fold in $folds; do
  (
    for kind in same2 same3 mixed2 mixed3; do
      for chan in wide narrow tel; do
        "$py" tools/corpus/make_corpus.py conversations "$work/talks" dev "${fold}_${kind}_${chan}" "$conversations" 2026
        for k in "${!talk_conditions[@]}"; do
          "$py" tools/corpus/make_corpus.py conditioned "$work/talks" dev "${fold}_${kind}_${chan}" \
            "${talk_conditions[k]}" "$conversations" 2026 "$k" "${#talk_conditions[@]}"
        done
      done
    done
  ) &
  jobs+=($!)
done
for job in "${jobs[@]}"; do wait "$job"; done
find "$work/talks" -name '*.wav' | LC_ALL=C sort > "$work/talks.txt"
mapfile -t talk_files < "$work/talks.txt"

"$tool" --dump-features "$work/features.bin" "$work"/train/*.wav
"$py" tools/corpus/fit_demo_model.py units "$work/features.bin" "$work/train" "$work/band_units.txt" "$gain"
"$py" tools/corpus/train_units.py "$work/features.bin" "$work/train" "$work/band_units.txt" "$work/units.txt" \
  "$trained" "${train[@]}"
if [ ${#detector[@]} -gt 0 ]; then
  # Two minutes from the middle of every music and noise file, as features.
  for kind in music noise; do
    group=detector
    [ "$kind" = noise ] && group=train
    "$py" tools/corpus/beds.py wavs "$work/beds/$kind" "$kind" "$group" 120
    "$tool" --dump-features "$work/beds_$kind.bin" "$work/beds/$kind"/*.wav
  done
  "$py" tools/corpus/train_detector.py "$work/features.bin" "$work/train" "$work/detector.txt" \
    "music=$work/beds_music.bin" "noise=$work/beds_noise.bin" "${detector[@]}" > "$work/detector.log"
  design+=(--detector "$work/detector.txt" "${detector_design[@]}")
fi
"$tool" "${design[@]}" --units "$work/units.txt" --dump-hidden "$work/hidden.bin" "$work"/train/*.wav
"$tool" "${design[@]}" --units "$work/units.txt" --dump-hidden "$work/talks.bin" "${talk_files[@]}"
"$py" tools/corpus/fit_demo_model.py output "$work/hidden.bin" "$work/train" "$work/output.txt" "${fit[@]}" \
  "talks=$work/talks.txt" "talk_hidden=$work/talks.bin"
mkdir -p models
"$tool" "${design[@]}" --units "$work/units.txt" --output "$work/output.txt" "${thresholds[@]}" --write models/demo.zq
echo "models/demo.zq: $(stat -c %s models/demo.zq) bytes"
