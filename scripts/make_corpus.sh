#!/usr/bin/env bash
# Generates the conversation corpus that builds, tunes and scores the demo
# model (tools/corpus/make_corpus.py): training streams of the train
# speakers, and tune and test conversations with RTTM references for every
# condition. Usage: make_corpus.sh [DATA_DIR] (default build/corpus, outside
# git). Needs espeak-ng, sox, python3-numpy, ktuberling-data and
# klettres-data, and for the training streams Festival and its voices and
# MBROLA and its voices (scripts/make_demo_model.sh installs them all). Runs 4
# jobs at a time; files that already exist are kept.
set -euo pipefail
cd "$(dirname "$0")/.."
data=${1:-build/corpus}
mkdir -p "$data/cache"
export ZQ_CORPUS_CACHE="$data/cache"
gen=tools/corpus/make_corpus.py
py=/usr/bin/python3
seed=2026
parts=4

# Decode and cache the real speakers' words once, before the parallel jobs.
"$py" "$gen" pitch > "$data/real_pitch.txt"

# One line per job: the generator's arguments.
{
  for part in $(seq 0 $((parts - 1))); do
    echo "streams $data/train $seed $part $parts"
  done
  for condition in synth2 synth3 hard2 hard3 quiet2 silent2 long2 \
                   real_mixed2 real_mixed3 real_same2 real_same3 real_tel2 real_tel3; do
    for split in tune test; do
      for part in $(seq 0 $((parts - 1))); do
        echo "conversations $data $split $condition 40 $seed $part $parts"
      done
    done
  done
} | xargs -P4 -L1 "$py" "$gen"
