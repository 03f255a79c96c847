// Folding stereo to mono, shared by every stereo-capable format module.
#pragma once

#include <cstdint>

// dst[i] = (src[2i] + src[2i+1]) / 2 for i in [0, n): the pair summed in 32
// bits and halved with truncation toward zero, so the result always fits
// int16. dst may be src itself (the writes trail the reads). n <= 0 writes
// nothing.
void zq_downmix_s16(int16_t *dst, const int16_t *src, int32_t n);

// dst[i] = (a[i] + b[i]) * 0.5 in float32 for i in [0, n): the sum is
// rounded to float before it is halved. n <= 0 writes nothing.
void zq_downmix_f32(float *dst, const float *a, const float *b, int32_t n);
