#!/usr/bin/env bash
# Writes the seed corpus of fuzz_model_loader: tiny valid models from the model
# writer and a few cut ones. Usage: make_model_loader_corpus.sh PATH/TO/zq-model-writer
set -euo pipefail
writer=${1:?path to zq-model-writer}
out="$(dirname "$0")/fuzz_model_loader"
mkdir -p "$out"
"$writer" --layers 1 --hidden 4 --embedding 3 --window 10 --margin 2 --seed 1 "$out/one_layer.zq"
"$writer" --layers 2 --hidden 3 --embedding 2 --window 8 --margin 3 --seed 2 "$out/two_layers.zq"
"$writer" --layers 3 --hidden 2 --embedding 2 --window 6 --margin 1 --seed 3 "$out/three_layers.zq"
# The same model cut in the header, in the layers and in the reference.
head -c 9 "$out/one_layer.zq" >"$out/cut_in_version.zq"
head -c 1200 "$out/one_layer.zq" >"$out/cut_in_layers.zq"
size=$(stat -c %s "$out/one_layer.zq")
head -c $((size - 2)) "$out/one_layer.zq" >"$out/cut_in_reference.zq"
