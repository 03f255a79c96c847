#!/usr/bin/env bash
# Generates the conversation corpus that builds, tunes and scores the demo
# model (tools/corpus/make_corpus.py):
#   test/  the held-out sources (fillets, drascula), the seven ktuberling test
#          voices and the test espeak-ng variants: scoring only;
#   dev/   one pool of conversations for each leave-one-source-out fold, and
#          the tune espeak-ng variants: every choice of the model is made here;
#   test-cond/  the conversations of the held-out sources again under
#          recording conditions (quieter, pink noise, babble, music: the
#          same conversations, changed only by the condition), and noise
#          and music alone (60 s, -60..-6 dBFS, empty references), from the
#          eval noise and music packages (tools/corpus/beds.py):
#          $ZQ_TEST_CONDITIONS (default 40, all) conversations per condition;
#   dev-cond/  the same for the folds' conversations, with the train noise
#          and music packages and recorded noise besides:
#          $ZQ_DEV_CONDITIONS (default 5) conversations per condition.
# Usage: make_corpus.sh [DATA_DIR] [PART...] (default build/corpus, outside
# git; PART: clean (test/ and dev/), test-cond, dev-cond; default all).
# Needs the packages that scripts/make_demo_model.sh installs, and installs
# those of the held-out sources and of the noise and music when they are
# missing. Runs $ZQ_JOBS jobs (default 4) at a time; files that already exist
# are kept.
set -euo pipefail
cd "$(dirname "$0")/.."
data=${1:-build/corpus}
shift $(( $# < 1 ? $# : 1 ))
parts_wanted=" ${*:-clean test-cond dev-cond} "
mkdir -p "$data/cache"
export ZQ_CORPUS_CACHE="$data/cache"
gen=tools/corpus/make_corpus.py
py=/usr/bin/python3
seed=2026
parts=${ZQ_JOBS:-4}

scripts/install_missing.sh fillets-ng-data-cs fillets-ng-data-nl drascula drascula-spanish \
  openarena-data warzone2100-music ufoai-sound singularity-music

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
held_out="$(real_conditions fillets same2 mixed2 mixed3) $(real_conditions drascula same2 same3 mixed2 mixed3)"
# Recording conditions (make_corpus.py conditioned) and non-speech kinds and
# levels (make_corpus.py nonspeech).
test_tokens=gain-10,gain-20,gain-30,pink30,pink20,pink10,babble30,babble20,babble10,music20,music10
dev_tokens=gain-20,gain-30,pink20,pink10,babble20,babble10,noise20,noise10,music20,music10
nonspeech_kinds="white pink brown noise music"
nonspeech_levels="-60 -50 -40 -30 -20 -10 -6"
wanted() { [[ "$parts_wanted" == *" $1 "* ]]; }
each_part() { # ARGS...: one line per job part
  for part in $(seq 0 $((parts - 1))); do echo "$* $part $parts"; done
}

# One line per job: the generator's arguments.
folds="ktuberling klettres tuxpaint 0ad codec2 queen misc"
{
  if wanted clean; then
    for condition in $held_out $(real_conditions ktuberling same2 same3 mixed2 mixed3) $synthetic; do
      each_part conversations "$data" test "$condition" 40 "$seed"
    done
    for fold in $folds; do
      for condition in $(real_conditions "$fold" same2 same3 mixed2 mixed3); do
        each_part conversations "$data" dev "$condition" 20 "$seed"
      done
    done
    for condition in $synthetic; do
      each_part conversations "$data" dev "$condition" 20 "$seed"
    done
  fi
  if wanted test-cond; then
    for condition in $held_out; do
      each_part conditioned "$data" test "$condition" "$test_tokens" "${ZQ_TEST_CONDITIONS:-40}" "$seed"
    done
    for kind in $nonspeech_kinds; do
      for level in $nonspeech_levels; do
        each_part nonspeech "$data" test "$kind" "$level" 8 "$seed"
      done
    done
  fi
  if wanted dev-cond; then
    for fold in $folds; do
      for condition in $(real_conditions "$fold" same2 same3 mixed2 mixed3); do
        each_part conditioned "$data" dev "$condition" "$dev_tokens" "${ZQ_DEV_CONDITIONS:-5}" "$seed"
      done
    done
    for kind in $nonspeech_kinds; do
      for level in $nonspeech_levels; do
        each_part nonspeech "$data" dev "$kind" "$level" 4 "$seed"
      done
    done
  fi
} | xargs -P"$parts" -L1 "$py" "$gen"
