// Hot loops of the 512-point real FFT, on a work array of 256 complex slots
// held as separate real and imaginary halves (slot k at re[k], im[k]).
// Each butterfly and each split bin keeps one fixed order of operations, so
// the scalar references and the vector variants give bit-identical results;
// only the number of elements done at once differs.
#pragma once

// Eight radix-2 decimation-in-time stages over slots already in bit-reversed
// order; afterwards slot k holds Z[k] = sum z[n] e^(-2 pi i n k / 256),
// unscaled. Scalar reference.
void zq_fft_stages_scalar(float *re, float *im);

// The same stages, four butterflies at a time (stages 0 and 1 with the lanes
// regrouped). Falls back to the scalar code on compilers without vector
// extensions.
void zq_fft_stages(float *re, float *im);

// Splits Z into the 257 bins of the 512-point spectrum, interleaved (bin k at
// 2k, 2k + 1) and scaled by 2^-9. Scalar reference.
void zq_fft_split_scalar(const float *re, const float *im, float *spectrum);

// The same split, four bins at a time.
void zq_fft_split(const float *re, const float *im, float *spectrum);
