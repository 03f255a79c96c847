// 512-point real FFT of one STFT frame.
#pragma once

#include <cstdint>

#include "engine/model/frame_geometry.h"
#include "zq_quelda.h"

constexpr int32_t ZQ_FFT_SIZE = ZQ_FRAME_LENGTH / 2; // 256 complex points

struct zq_fft_t {
    int32_t unused; // the transform works from constant tables
};

zq_status_t zq_fft_create(zq_fft_t **out);
void zq_fft_free(zq_fft_t *fft);

// 512 real values to 257 complex bins, interleaved (bin k at 2k, 2k + 1).
// Bins 1..255 hold X[k]/256 and bins 0 and 256 hold X[k]/512, X being the
// unnormalised DFT; the imaginary parts of bins 0 and 256 are exactly 0.
// SUCCESS or OUT_OF_MEMORY (nothing written).
zq_status_t zq_fft_real_forward(zq_fft_t *fft, const float *frame, float *spectrum);

// zq_fft_real_forward with the caller's work space of 512 floats; cannot fail.
void zq_fft_real_forward_work(const float *frame, float *spectrum, float *work);
