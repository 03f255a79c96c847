#!/usr/bin/env bash
# Seeds for fuzz_process_file: the module seeds plus three small files that
# decode fully (16 kHz mono, 8 kHz, 44.1 kHz stereo). Needs sox.
set -euo pipefail
cd "$(dirname "$0")"
out=fuzz_process_file
mkdir -p "$out"
cp fuzz_pcm_sources/* "$out/"
sox -D -R -n -r 16000 -c 1 -b 16 "$out/sine_16k.wav" synth 0.1 sine 300
sox -D -R -n -r 8000 -c 1 -b 16 "$out/sine_8k.wav" synth 0.15 sine 300
sox -D -R -n -r 44100 -c 2 -b 16 "$out/sine_44k_stereo.wav" synth 0.03 sine 300 sine 500
