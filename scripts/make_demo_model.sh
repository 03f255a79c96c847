#!/usr/bin/env bash
# Rebuilds models/demo.zq bit for bit: generates the training speech of the
# train speakers (tools/corpus/make_corpus.py streams), fits the spectral
# units and the output matrix in closed form (tools/corpus/fit_demo_model.py)
# on what the engine itself computes, and writes the model with the
# clustering thresholds chosen on the tune split (scripts/tune_demo_model.sh).
# models/README.md describes the model. Installs the build-only packages it
# needs (espeak-ng, sox, python3-numpy, ktuberling-data) when they are
# missing. Usage: make_demo_model.sh [WORK_DIR] (default build/demo-model).
set -euo pipefail
cd "$(dirname "$0")/.."
work=${1:-build/demo-model}

packages=(espeak-ng sox python3-numpy ktuberling-data)
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" > /dev/null 2>&1 || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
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
dims=16
design=()
thresholds=(--merge 0.04 --online 0.055 --reassign 0.2 --reference 0.05)

mkdir -p "$work/cache"
export ZQ_CORPUS_CACHE="$work/cache"
"$py" tools/corpus/make_corpus.py pitch > /dev/null # decodes the real words once
for part in 0 1 2 3; do
  "$py" tools/corpus/make_corpus.py streams "$work/train" 2026 "$part" 4 &
done
wait

"$tool" "${design[@]}" --dump-features "$work/features.bin" "$work"/train/*.wav
"$py" tools/corpus/fit_demo_model.py units "$work/train" "$work/features.bin" "$work/units.txt" "$units"
"$tool" "${design[@]}" --units "$work/units.txt" --dump-hidden "$work/hidden.bin" "$work"/train/*.wav
"$py" tools/corpus/fit_demo_model.py output "$work/train" "$work/hidden.bin" "$work/output.txt" "$dims"
mkdir -p models
"$tool" "${design[@]}" --units "$work/units.txt" --output "$work/output.txt" "${thresholds[@]}" --write models/demo.zq
echo "models/demo.zq: $(stat -c %s models/demo.zq) bytes"
