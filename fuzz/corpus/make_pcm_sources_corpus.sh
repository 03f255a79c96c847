#!/usr/bin/env bash
# Seed for fuzz_pcm_sources: an ID3v2 tag in front of the first page of an
# Ogg Vorbis stream (from tests/fixtures/ogg), which the WAV, FLAC and MP3
# modules must refuse without handing it to any container parser (one of
# libsndfile's leaks on it). The other seeds are heads and cuts of the files
# in tests/fixtures/pcm.
set -euo pipefail
cd "$(dirname "$0")"
out=fuzz_pcm_sources
mkdir -p "$out"
vorbis=../../tests/fixtures/ogg/vorbis_22k_mono.ogg
# A 20-byte ID3v2.3 tag (10 bytes of header, 10 of zeros), then the 58-byte
# first page (27 header bytes, one lacing value, the 30-byte id header).
{ printf 'ID3\x03\x00\x00\x00\x00\x00\x0a'; head -c 10 /dev/zero; head -c 58 "$vorbis"; } > "$out/id3_ogg.mp3"
