#!/usr/bin/env bash
# Prints the average log-mel level of speech per band, the table
# kSpeechLevel in tools/make_demo_model.cpp. The speech comes from eight
# espeak-ng voices (four low, four high) that the demo conversations do not
# use, reading the start of the Rainbow Passage, each normalised to -3 dBFS
# like the samples. Needs espeak-ng and sox, and a build of
# zq-make-demo-model (default build/release).
set -euo pipefail
cd "$(dirname "$0")/.."
tool=${1:-build/release/tools/zq-make-demo-model}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

text="When the sunlight strikes raindrops in the air, they act as a prism and form a rainbow.
The rainbow is a division of white light into many beautiful colors."
n=0
for voice in "en-us+m1 45" "en+m2 50" "en-gb+m4 40" "en-us+m7 35" \
             "en+f1 55" "en-us+f4 60" "en+f5 70" "en-gb+Annie 65"; do
  set -- $voice
  n=$((n + 1))
  espeak-ng -v "$1" -p "$2" -s 160 -w "$tmp/raw.wav" "$text"
  sox -D -R "$tmp/raw.wav" -r 16000 -c 1 -b 16 "$tmp/$n.wav" norm -3
done
"$tool" --measure "$tmp"/*.wav
