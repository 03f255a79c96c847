#!/usr/bin/env bash
# Installs every package the build and the tests need (Debian; run as root or
# through sudo). Safe to run again.
set -euo pipefail

packages=(
  build-essential cmake pkg-config git
  clang libclang-rt-14-dev          # libFuzzer targets
  libgtest-dev libgmock-dev libbenchmark-dev
  libsndfile1-dev                   # WAV and FLAC decoding
  libmpg123-dev                     # MP3 decoding
  libogg-dev libopus-dev libvorbis-dev  # Ogg Opus and Ogg Vorbis decoding
  libfdk-aac-dev                    # AAC in MP4 (Debian non-free)
  libopencore-amrnb-dev             # AMR-NB in 3GP/MP4
  libwebm-dev                       # WebM demuxing
  python3-numpy                     # the model corpus tools' tests
)

# libfdk-aac-dev lives in Debian's non-free component.
"$(dirname "$0")/enable_debian_component.sh" non-free libfdk-aac-dev

"$(dirname "$0")/install_missing.sh" "${packages[@]}"
