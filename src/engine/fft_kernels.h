// Butterfly stages of the 256-point complex FFT, on a work array held as
// separate real and imaginary halves (slot k at re[k], im[k]) that already
// holds its input in bit-reversed order. Each butterfly keeps one fixed order
// of operations, so the scalar reference and the vector variant give
// bit-identical results; only the number of butterflies done at once differs.
#pragma once

// Eight radix-2 decimation-in-time stages; afterwards slot k holds
// Z[k] = sum z[n] e^(-2 pi i n k / 256), unscaled. Scalar reference.
void zq_fft_stages_scalar(float *re, float *im);

// The same stages with four butterflies at a time where a group has at least
// four (stages 2..7); falls back to the scalar code on compilers without
// vector extensions.
void zq_fft_stages(float *re, float *im);
