// SSE2 and AVX2 kernels of the FIR step. Each lane computes one filtered
// sample with exactly the scalar reference's operations: a float multiply
// then a float add per tap, taps in increasing order, no fused multiply-add.
// Groups of four vectors share each tap broadcast and keep four independent
// accumulator chains in flight.
#include "audio/resample/resampler_fir.h"

#if defined(ZQ_RESAMPLER_FIR_X86)

#include <immintrin.h>

namespace {

// These are the accumulator chains per group. With four SSE2 lanes a group covers 16 filtered
// samples, and with eight AVX2 lanes it covers 32.
constexpr int kChains = 4;

// Filtered sample j from the float history, as the scalar reference does it.
inline float fir_one(const float *newest, int32_t j, const float *taps, int32_t n_taps)
{
    float acc = 0.0f;
    for (int32_t t = 0; t < n_taps; ++t) acc = acc + newest[j - t] * taps[t];
    return acc;
}

inline void store4_sat16(int16_t *dst, __m128 lo, __m128 hi)
{
    const __m128 max = _mm_set1_ps(32767.0f);
    const __m128 min = _mm_set1_ps(-32768.0f);
    // Clamped first, so truncation matches zq_sat16_trunc; packing then
    // cannot saturate again.
    const __m128i a = _mm_cvttps_epi32(_mm_min_ps(_mm_max_ps(lo, min), max));
    const __m128i b = _mm_cvttps_epi32(_mm_min_ps(_mm_max_ps(hi, min), max));
    // lo's four values come first, then hi's, so the eight stored samples stay in order.
    _mm_storeu_si128(reinterpret_cast<__m128i *>(dst), _mm_packs_epi32(a, b));
}

__attribute__((target("avx2"))) inline void store8_sat16(int16_t *dst, __m256 v)
{
    const __m256 max = _mm256_set1_ps(32767.0f);
    const __m256 min = _mm256_set1_ps(-32768.0f);
    const __m256i q = _mm256_cvttps_epi32(_mm256_min_ps(_mm256_max_ps(v, min), max));
    // The two 128-bit halves are packed as one 128-bit pack. This keeps samples 0 to 7 in order,
    // where a 256-bit pack would interleave its lanes.
    const __m128i packed = _mm_packs_epi32(_mm256_castsi256_si128(q), _mm256_extracti128_si256(q, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(dst), packed);
}

} // namespace

void zq_resampler_fir_sse2(const int16_t *history, int32_t count, const float *taps, int32_t n_taps,
                           float *scratch, int16_t *filtered)
{
    const int32_t total = count + n_taps - 1;
    // The whole block of count + n_taps - 1 values is converted up front, so scratch must hold
    // that many floats.
    for (int32_t i = 0; i < total; ++i) scratch[i] = static_cast<float>(history[i]);
    const float *newest = scratch + (n_taps - 1);

    constexpr int32_t kLanes = 4;
    constexpr int32_t kGroup = kLanes * kChains;
    int32_t j = 0;
    for (; j + kGroup <= count; j += kGroup) {
        __m128 acc[kChains];
        for (int c = 0; c < kChains; ++c) acc[c] = _mm_setzero_ps();
        for (int32_t t = 0; t < n_taps; ++t) {
            const __m128 w = _mm_set1_ps(taps[t]);
            // p is lane 0's input for tap t. Chain c covers samples j + 4c to j + 4c + 3, read
            // with unaligned loads.
            const float *p = newest + j - t;
            for (int c = 0; c < kChains; ++c)
                acc[c] = _mm_add_ps(acc[c], _mm_mul_ps(_mm_loadu_ps(p + c * kLanes), w));
        }
        // acc[0] and acc[1] cover samples j to j + 7, and acc[2] and acc[3] cover j + 8 to j + 15.
        store4_sat16(filtered + j, acc[0], acc[1]);
        store4_sat16(filtered + j + 8, acc[2], acc[3]);
    }
    // Fewer than 16 samples are left here. For example, count 37 runs groups at 0 and 16, then 5
    // samples one by one.
    for (; j < count; ++j) filtered[j] = zq_sat16_trunc(fir_one(newest, j, taps, n_taps));
}

__attribute__((target("avx2"))) void zq_resampler_fir_avx2(const int16_t *history, int32_t count,
                                                            const float *taps, int32_t n_taps, float *scratch,
                                                            int16_t *filtered)
{
    const int32_t total = count + n_taps - 1;
    int32_t i = 0;
    // Eight int16 values are sign-extended to int32 and then converted to float at a time. Fewer
    // than eight left over are converted singly.
    for (; i + 8 <= total; i += 8) {
        const __m128i h = _mm_loadu_si128(reinterpret_cast<const __m128i *>(history + i));
        _mm256_storeu_ps(scratch + i, _mm256_cvtepi32_ps(_mm256_cvtepi16_epi32(h)));
    }
    for (; i < total; ++i) scratch[i] = static_cast<float>(history[i]);
    const float *newest = scratch + (n_taps - 1);

    constexpr int32_t kLanes = 8;
    constexpr int32_t kGroup = kLanes * kChains;
    int32_t j = 0;
    for (; j + kGroup <= count; j += kGroup) {
        __m256 acc[kChains];
        for (int c = 0; c < kChains; ++c) acc[c] = _mm256_setzero_ps();
        for (int32_t t = 0; t < n_taps; ++t) {
            const __m256 w = _mm256_set1_ps(taps[t]);
            const float *p = newest + j - t;
            for (int c = 0; c < kChains; ++c)
                acc[c] = _mm256_add_ps(acc[c], _mm256_mul_ps(_mm256_loadu_ps(p + c * kLanes), w));
        }
        for (int c = 0; c < kChains; ++c) store8_sat16(filtered + j + c * kLanes, acc[c]);
    }
    // A single 8-lane vector handles what the 32-sample groups leave. For example, count 45 runs
    // one group, one vector and 5 single samples.
    for (; j + kLanes <= count; j += kLanes) {
        __m256 acc = _mm256_setzero_ps();
        for (int32_t t = 0; t < n_taps; ++t)
            acc = _mm256_add_ps(acc, _mm256_mul_ps(_mm256_loadu_ps(newest + j - t), _mm256_set1_ps(taps[t])));
        store8_sat16(filtered + j, acc);
    }
    for (; j < count; ++j) filtered[j] = zq_sat16_trunc(fir_one(newest, j, taps, n_taps));
}

#endif
