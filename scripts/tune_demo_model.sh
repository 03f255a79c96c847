#!/usr/bin/env bash
# Scores the demo model's recipe by leaving one source out: for every fold of
# tools/corpus/sources.py FOLDS, the trained units and the output matrix are
# fitted on the training streams (the output on the conversations) of every
# other source, and the model is scored on the fold's conversations
# (CORPUS/dev, scripts/make_corpus.sh); the model fitted on every source is
# scored on the synthetic conditions of CORPUS/dev. Prints, for every point of
# the threshold grid, the mean DER of every fold and condition kind and the
# speakers found per true speaker (tools/der/loso.py). Run
# scripts/make_demo_model.sh first: it leaves the training streams and
# conversations, their features and the band units in its work folder (and,
# with a speech detector, the features of its music and noise: each fold
# trains its own detector without the fold's source).
# The choices it scores are those of scripts/demo_model_choices.sh; extra
# arguments for tools/der/loso.py (such as --merge 0.18 0.2 0.22) follow.
# Usage: tune_demo_model.sh [CORPUS] [WORK_DIR] [LOSO_OPTION...]
set -euo pipefail
cd "$(dirname "$0")/.."
corpus=${1:-build/corpus}
work=${2:-build/demo-model}
shift $(( $# < 2 ? $# : 2 ))
. scripts/demo_model_choices.sh
cmake --build build/release --target zq-make-demo-model zq-diarize -j 3 > /dev/null
tool=build/release/tools/zq-make-demo-model
py=/usr/bin/python3
export OPENBLAS_NUM_THREADS=1 OMP_NUM_THREADS=1
tune=$work/tune
mkdir -p "$tune"

# Sources left out of each fold (tools/corpus/sources.py FOLDS); "all" leaves none.
# Each fold's output is fitted as soon as its dumps are made, and the dumps
# (several GB with the conditioned conversations) go at once.
mapfile -t talk_files < "$work/talks.txt"
folds=$("$py" -c 'import sys; sys.path.insert(0, "tools/corpus"); import sources
for f, s in sources.FOLDS.items(): print(f, ",".join(s))'; echo "all -")
while read -r fold leave; do
  [ "$leave" = - ] && leave=
  (
    "$py" tools/corpus/train_units.py "$work/features.bin" "$work/train" "$work/band_units.txt" \
      "$tune/units_$fold.txt" "$trained" "${train[@]}" "leave=$leave" 2> "$tune/train_$fold.log"
    fold_design=("${design[@]}")
    if [ ${#detector[@]} -gt 0 ]; then
      "$py" tools/corpus/train_detector.py "$work/features.bin" "$work/train" "$tune/detector_$fold.txt" \
        "music=$work/beds_music.bin" "noise=$work/beds_noise.bin" "${detector[@]}" "left_out=$leave" \
        > "$tune/detector_$fold.log"
      fold_design+=(--detector "$tune/detector_$fold.txt" "${detector_design[@]}")
    fi
    "$tool" "${fold_design[@]}" --units "$tune/units_$fold.txt" --dump-hidden "$tune/hidden_$fold.bin" "$work"/train/*.wav
    "$tool" "${fold_design[@]}" --units "$tune/units_$fold.txt" --dump-hidden "$tune/talks_$fold.bin" \
      "${talk_files[@]}"
    "$py" tools/corpus/fit_demo_model.py output "$tune/hidden_$fold.bin" "$work/train" "$tune/output_$fold.txt" \
      "${fit[@]}" "leave=$leave" "talks=$work/talks.txt" "talk_hidden=$tune/talks_$fold.bin" > "$tune/fit_$fold.log"
    rm -f "$tune/hidden_$fold.bin" "$tune/talks_$fold.bin"
  ) &
  while [ "$(jobs -r | wc -l)" -ge 4 ]; do sleep 1; done
done <<< "$folds"
wait

# The design with each fold's own detector.
[ ${#detector[@]} -eq 0 ] || design+=(--detector "$tune/detector_{fold}.txt" "${detector_design[@]}")
design_kv=()
for ((i = 0; i < ${#design[@]}; i += 2)); do design_kv+=("${design[i]#--}=${design[i + 1]}"); done
grid=("$@")
[ ${#grid[@]} -gt 0 ] || grid=("${thresholds[@]}")
"$py" tools/der/loso.py "$tool" build/release/apps/zq-diarize "$corpus" "$tune" \
  --hidden "$tune/hidden_{fold}.bin" --units "$tune/units_{fold}.txt" --streams "$work/train" \
  --design "${design_kv[@]}" --fitted --synthetic "${grid[@]}"
