// Short-time power spectrum, one frame per hop.
#pragma once

#include <cstdint>

#include "engine/features/fft.h"
#include "engine/model/frame_geometry.h"
#include "zq_quelda.h"

constexpr int32_t ZQ_SPECTRUM_BINS = ZQ_FRAME_LENGTH / 2 + 1; // 257 power values

struct zq_stft_t {
    int32_t hop_length;
    float *overlap; // 512 - hop_length samples, null when hop_length >= 512
    zq_fft_t *fft;
};

zq_status_t zq_stft_create(int32_t hop_length, zq_stft_t **out);
void zq_stft_free(zq_stft_t *stft);

// Builds the frame (overlap, then the hop's `hop_length` pre-emphasised
// `samples`), advances the overlap, windows the frame and writes 257 power
// values. SUCCESS, OUT_OF_MEMORY (overlap unchanged if the frame or spectrum
// buffer failed, advanced if the FFT failed), or INVALID_ARGUMENT for a hop
// length outside 1..512 (nothing changed).
zq_status_t zq_stft_power_spectrum(zq_stft_t *stft, const float *samples, float *power);

// Sets the overlap to 0 (nothing when the STFT has none).
void zq_stft_reset(zq_stft_t *stft);

// The symmetric 512-point Hann window, in place.
void zq_hann_window_apply(float *frame);

// power[k] = re_k * re_k + im_k * im_k for the 257 interleaved bins.
void zq_power_from_spectrum(const float *spectrum, float *power);
