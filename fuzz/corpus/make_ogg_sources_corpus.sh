#!/usr/bin/env bash
# Seeds for fuzz_ogg_sources: the small Ogg fixtures and two chained Vorbis
# files (same rate with other codebooks; then a change of channel count), and
# for fuzz_process_file the two smallest that decode fully, a cut Vorbis file
# and an Opus file whose packet near the end libopus refuses.
set -euo pipefail
cd "$(dirname "$0")"
fixtures=../../tests/fixtures/ogg
mkdir -p fuzz_ogg_sources fuzz_process_file
for f in opus_16k_mono.opus opus_8k_mono.opus opus_chained.opus opus_cut.opus opus_bad_crc.opus \
         opus_8k_empty_packet.opus vorbis_22k_mono.ogg vorbis_6ch.ogg flac.oga; do
  cp "$fixtures/$f" fuzz_ogg_sources/
done
cat "$fixtures/vorbis_chain_a.ogg" "$fixtures/vorbis_chain_b.ogg" > fuzz_ogg_sources/vorbis_chained.ogg
cat "$fixtures/vorbis_chain_a.ogg" "$fixtures/vorbis_chain_stereo.ogg" > fuzz_ogg_sources/vorbis_chained_stereo.ogg
cp "$fixtures/opus_8k_mono.opus" "$fixtures/opus_16k_mono.opus" "$fixtures/vorbis_cut.ogg" \
   "$fixtures/opus_8k_empty_packet.opus" fuzz_process_file/
