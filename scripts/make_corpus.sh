#!/usr/bin/env bash
# Generates the conversation corpus that builds, tunes and scores the demo
# model (tools/corpus/make_corpus.py):
#   test/  the held-out sources (fillets, drascula), the seven ktuberling test
#          voices and the test espeak-ng variants: scoring only;
#   dev/   one pool of conversations for each leave-one-source-out fold, and
#          the tune espeak-ng variants: every choice of the model is made here.
# Usage: make_corpus.sh [DATA_DIR] (default build/corpus, outside git). Needs
# the packages that scripts/make_demo_model.sh installs, and installs those of
# the held-out sources when they are missing. Runs $ZQ_JOBS jobs (default 4)
# at a time; files that already exist are kept.
set -euo pipefail
cd "$(dirname "$0")/.."
data=${1:-build/corpus}
mkdir -p "$data/cache"
export ZQ_CORPUS_CACHE="$data/cache"
gen=tools/corpus/make_corpus.py
py=/usr/bin/python3
seed=2026
parts=${ZQ_JOBS:-4}

scripts/install_missing.sh fillets-ng-data-cs fillets-ng-data-nl drascula drascula-spanish

# Decode and cache every real speaker's clips and pitch once, before the
# parallel jobs.
"$py" "$gen" pitch > "$data/real_pitch.txt"

real_conditions() { # POOL KINDS...
  local pool=$1
  shift
  for kind in "$@"; do
    for chan in wide narrow tel; do echo "${pool}_${kind}_${chan}"; done
  done
}
synthetic="synth2 synth3 hard2 hard3 quiet2 quiet3 silent2 silent3 long2 long3"

# One line per job: the generator's arguments.
{
  for condition in $(real_conditions fillets same2 mixed2 mixed3) \
                   $(real_conditions drascula same2 same3 mixed2 mixed3) \
                   $(real_conditions ktuberling same2 same3 mixed2 mixed3) $synthetic; do
    for part in $(seq 0 $((parts - 1))); do
      echo "conversations $data test $condition 40 $seed $part $parts"
    done
  done
  for fold in ktuberling klettres tuxpaint 0ad codec2 queen misc; do
    for condition in $(real_conditions "$fold" same2 same3 mixed2 mixed3); do
      for part in $(seq 0 $((parts - 1))); do
        echo "conversations $data dev $condition 20 $seed $part $parts"
      done
    done
  done
  for condition in $synthetic; do
    for part in $(seq 0 $((parts - 1))); do
      echo "conversations $data dev $condition 20 $seed $part $parts"
    done
  done
} | xargs -P"$parts" -L1 "$py" "$gen"
