#!/usr/bin/env bash
# Seeds for fuzz_webm_source: the small WebM fixtures, and for
# fuzz_process_file the two smallest that decode fully.
set -euo pipefail
cd "$(dirname "$0")"
fixtures=../../tests/fixtures/webm
mkdir -p fuzz_webm_source fuzz_process_file
for f in opus_16k_input_mono.webm opus_48k_stereo.webm video_then_opus.webm video_only.webm \
         opus_cut_audio.webm opus_cut_headers.webm; do
  cp "$fixtures/$f" fuzz_webm_source/
done
cp "$fixtures/opus_16k_input_mono.webm" "$fixtures/opus_48k_stereo.webm" fuzz_process_file/
