// Feature front end: 16 kHz int16 PCM to 40 log-mel features (Q10) per hop of
// 256 samples.
//
// Per hop: pre-emphasis, a 512-sample STFT frame (previous hop + this hop),
// Hann window, 512-point real FFT, 257-bin power spectrum, 40 triangular mel
// bands, integer energy, fixed-point log10. The float stages run in IEEE
// single precision in a fixed order of operations, so results are bit-exact.
// Every operation that needs scratch memory takes it per call and frees it
// before returning; on OUT_OF_MEMORY no output is written.
#pragma once

#include <cstdint>

#include "engine/features/stft.h"
#include "engine/model/frame_geometry.h"
#include "zq_quelda.h"

struct zq_feature_extractor_t {
    int32_t hop_length;
    int16_t last_sample;
    zq_stft_t *stft;
};

zq_status_t zq_feature_extractor_create(int32_t hop_length, zq_feature_extractor_t **out);
void zq_feature_extractor_free(zq_feature_extractor_t *extractor);

// One hop of `feature_extractor->hop_length` samples to 40 features.
// SUCCESS, OUT_OF_MEMORY, or INVALID_ARGUMENT for a hop length outside 1..512
// (or differing from the STFT's), which changes nothing.
// On OUT_OF_MEMORY `features` is untouched; `last_sample` has advanced unless
// the pre-emphasis buffer itself could not be had, and the overlap has
// advanced only when the FFT's own buffer failed.
zq_status_t zq_feature_extractor_process(zq_feature_extractor_t *feature_extractor, const int16_t *pcm,
                                         int16_t *features);

// `hops` consecutive hops of `hop_length` samples each to 40 features per
// hop (hop h at features + 40 h): the values that zq_feature_extractor_process
// gives hop after hop, with the same state carried in and left behind, but
// with the spectra of several hops computed side by side. Takes its scratch
// once per call. SUCCESS; OUT_OF_MEMORY (nothing changed, nothing written);
// INVALID_ARGUMENT as zq_feature_extractor_process, or for a negative count.
zq_status_t zq_feature_extractor_process_hops(zq_feature_extractor_t *feature_extractor, const int16_t *pcm,
                                              int32_t hops, int16_t *features);

// Returns the pre-emphasis sample and the STFT overlap to 0.
void zq_feature_extractor_reset(zq_feature_extractor_t *feature_extractor);
