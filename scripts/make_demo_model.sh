#!/usr/bin/env bash
# Rebuilds models/demo.zq bit for bit: generates the training speech of the
# train speakers (tools/corpus/make_corpus.py streams), fits the band-shape
# units in closed form (tools/corpus/fit_demo_model.py), trains further
# units with torch (tools/corpus/train_units.py), fits the output matrix in
# closed form on what the engine itself computes, and writes the model with
# the clustering thresholds chosen on the tune split
# (scripts/tune_demo_model.sh). models/README.md describes the model.
# Installs the build-only packages it needs (espeak-ng, sox, python3-numpy,
# python3-torch, ktuberling-data, klettres-data, Festival and its voices,
# MBROLA and its voices) when they are missing; MBROLA lives in Debian's
# contrib component and its voices in non-free, which it enables when apt's
# sources lack them (scripts/enable_debian_component.sh).
# Usage: make_demo_model.sh [WORK_DIR] (default build/demo-model).
set -euo pipefail
cd "$(dirname "$0")/.."
work=${1:-build/demo-model}

packages=(espeak-ng sox python3-numpy python3-torch ktuberling-data klettres-data festival
  festvox-kallpc16k festvox-kdlpc16k festvox-ellpc11k festvox-itapc16k festvox-italp16k
  festvox-czech-dita festvox-czech-krb festvox-czech-machac festvox-czech-ph festvox-suopuhe-lj
  festvox-suopuhe-mv festvox-ru festvox-ca-ona-hts festvox-us-slt-hts mbrola)
mbrola_voices=$(sed -n '/^MBROLA_VOICES = \[/,/\]/p' tools/corpus/make_corpus.py | grep -o '"[a-z]*[0-9]"' | tr -d '"')
for v in $mbrola_voices; do packages+=("mbrola-$v"); done
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" > /dev/null 2>&1 || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  scripts/enable_debian_component.sh contrib mbrola
  scripts/enable_debian_component.sh non-free mbrola-us1
  apt-get update
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
fi

cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release > /dev/null
cmake --build build/release --target zq-make-demo-model -j 3 > /dev/null
tool=build/release/tools/zq-make-demo-model
py=/usr/bin/python3
export OPENBLAS_NUM_THREADS=1 OMP_NUM_THREADS=1

# Model choices; the thresholds come from scripts/tune_demo_model.sh.
units=13
trained=16
steps=2000
seed=1 # of the unit training, chosen on the tune split
dims=16
design=()
thresholds=(--merge 0.07 --online 0.06 --reassign 0.2 --reference 0.05)

mkdir -p "$work/cache"
export ZQ_CORPUS_CACHE="$work/cache"
"$py" tools/corpus/make_corpus.py pitch > /dev/null # decodes the real words once
jobs=()
for part in 0 1 2 3 4 5 6 7; do
  "$py" tools/corpus/make_corpus.py streams "$work/train" 2026 "$part" 8 &
  jobs+=($!)
done
for job in "${jobs[@]}"; do wait "$job"; done

"$tool" "${design[@]}" --dump-features "$work/features.bin" "$work"/train/*.wav
"$py" tools/corpus/fit_demo_model.py units "$work/train" "$work/features.bin" "$work/shape_units.txt" "$units"
"$py" tools/corpus/train_units.py "$work/train" "$work/features.bin" "$work/shape_units.txt" "$work/units.txt" "$trained" "$steps" "$seed"
"$tool" "${design[@]}" --units "$work/units.txt" --dump-hidden "$work/hidden.bin" "$work"/train/*.wav
"$py" tools/corpus/fit_demo_model.py output "$work/train" "$work/hidden.bin" "$work/output.txt" "$dims"
mkdir -p models
"$tool" "${design[@]}" --units "$work/units.txt" --output "$work/output.txt" "${thresholds[@]}" --write models/demo.zq
echo "models/demo.zq: $(stat -c %s models/demo.zq) bytes"
