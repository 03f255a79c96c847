// The converter's FIR step: filtered sample j of a block is
//   sum over t = 0 .. n_taps - 1 of history[j + n_taps - 1 - t] * taps[t],
// each history value converted to float, multiplied by its tap and added to a
// float accumulator that starts at 0 and takes t in increasing order; the sum
// is stored with zq_sat16_trunc.
//
// The vector kernels compute several filtered samples at once, one per lane,
// each lane running the same sequence of float operations as the scalar
// reference, so every kernel gives identical results.
#pragma once

#include <cstdint>

enum zq_fir_kernel_t {
    ZQ_FIR_KERNEL_AUTO = 0, // the widest kernel this processor runs
    ZQ_FIR_KERNEL_SCALAR = 1,
    ZQ_FIR_KERNEL_SSE2 = 2,
    ZQ_FIR_KERNEL_AVX2 = 3,
};

// 32767 for v >= 32767, -32768 for v <= -32768, otherwise v truncated toward zero.
inline int16_t zq_sat16_trunc(float v)
{
    if (v >= 32767.0f) return 32767;
    if (v <= -32768.0f) return -32768;
    return static_cast<int16_t>(static_cast<int32_t>(v));
}

// Computes `count` filtered samples from `history` (count + n_taps - 1 values)
// with the selected kernel. `scratch` holds as many floats as `history` has
// values; the vector kernels keep the float history there.
void zq_resampler_fir(const int16_t *history, int32_t count, const float *taps, int32_t n_taps, float *scratch,
                      int16_t *filtered);

// Selects the kernel zq_resampler_fir uses from now on by setting the
// library's dispatch level (zq_cpu_force_level; process-wide, for tests and
// benchmarks). Returns false, leaving the selection unchanged, when this
// processor cannot run it.
bool zq_resampler_fir_select(zq_fir_kernel_t kernel);
// The kernel zq_resampler_fir uses now (never AUTO).
zq_fir_kernel_t zq_resampler_fir_active();
// True when this processor can run the kernel.
bool zq_resampler_fir_supported(zq_fir_kernel_t kernel);

// The kernels themselves, same arguments as zq_resampler_fir. The scalar one
// is the reference and needs no scratch.
void zq_resampler_fir_scalar(const int16_t *history, int32_t count, const float *taps, int32_t n_taps,
                             float *scratch, int16_t *filtered);
#if defined(__x86_64__) || defined(_M_X64)
#define ZQ_RESAMPLER_FIR_X86 1
void zq_resampler_fir_sse2(const int16_t *history, int32_t count, const float *taps, int32_t n_taps,
                           float *scratch, int16_t *filtered);
void zq_resampler_fir_avx2(const int16_t *history, int32_t count, const float *taps, int32_t n_taps,
                           float *scratch, int16_t *filtered);
#endif
