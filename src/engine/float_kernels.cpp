/*
 * Float helpers for embeddings: an approximate inverse square root, scaling a Q10 or float vector
 * to unit length, single dot products, and batches of dot products against interleaved blocks of
 * vectors. The batched product chooses an AVX-512, AVX2 or plain kernel once, from the running
 * processor, and reuses that choice on every later call. Each kernel adds the products for one
 * result in increasing k, written as a separate multiply and add, so every vector lane follows the
 * same chain as the plain loop.
 */
#include "engine/float_kernels.h"

#include <bit>

#if defined(__x86_64__) || defined(_M_X64)
#include <immintrin.h>
#endif

float zq_fast_inv_sqrt(float s)
{
    constexpr uint32_t kMagic = 0x5F1FFFF9u;
    const float k1 = std::bit_cast<float>(0x4018E962u); // 2.3892446
    const float k2 = std::bit_cast<float>(0x3F343637u); // 0.70395225
    // The first estimate comes from halving the float's bit pattern and subtracting it from
    // kMagic. The lines after it refine the estimate once, as k2 * y0 * (k1 - s*y0*y0).
    const float y0 = std::bit_cast<float>(kMagic - (std::bit_cast<uint32_t>(s) >> 1));
    const float sy = s * y0;
    const float sy2 = sy * y0;
    const float a = k1 - sy2;
    const float b = a * k2;
    return b * y0;
}

void zq_embedding_from_q10(int32_t n, const int16_t *y, float *e)
{
    if (n <= 0) return;
    int64_t sum = 0;
    // Each square is at most 2^30, so an int64 holds the sum for any int32 n.
    for (int32_t k = 0; k < n; ++k) sum += static_cast<int64_t>(y[k]) * y[k];
    // y is Q10, so y*y is Q20, and 2^-20 turns the sum into the squared length of the values
    // y/1024. Each e[k] = (y[k]/1024) * r then gives a vector of about unit length.
    const float s = static_cast<float>(sum) * 0x1p-20f;
    const float r = zq_fast_inv_sqrt(s);
    for (int32_t k = 0; k < n; ++k) e[k] = (static_cast<float>(y[k]) * 0x1p-10f) * r;
}

void zq_vector_normalize(int32_t n, const float *x, float *y)
{
    if (n <= 0) return;
    float s = 0.0f;
    // There is one float accumulator, summed in index order. An n of 0 or less leaves y unwritten.
    for (int32_t k = 0; k < n; ++k) s = s + x[k] * x[k];
    const float r = zq_fast_inv_sqrt(s);
    for (int32_t k = 0; k < n; ++k) y[k] = x[k] * r;
}

float zq_vector_dot(int32_t n, const float *a, const float *b)
{
    // An n of 0 or less returns 0.
    float s = 0.0f;
    for (int32_t k = 0; k < n; ++k) s = s + a[k] * b[k];
    return s;
}

namespace {

using dot_blocks_fn = void (*)(int32_t, const float *, const float *, int32_t, float *);
constexpr int32_t kBlock = ZQ_DOT_BLOCK;

// Each result is a chain of adds of its own, k in increasing order, so the
// vectors of a block run side by side in lanes without reassociating a sum.
void dot_blocks_generic(int32_t n, const float *a, const float *blocks, int32_t num_blocks, float *out)
{
    for (int32_t b = 0; b < num_blocks; ++b) {
        // Block b holds n*kBlock floats, with value l of row k at block[k*kBlock + l].
        // out[b*kBlock + l] is the dot product of a with column l of block b.
        const float *block = blocks + static_cast<int64_t>(b) * n * kBlock;
        float acc[kBlock] = {};
        for (int32_t k = 0; k < n; ++k)
            for (int32_t l = 0; l < kBlock; ++l) acc[l] = acc[l] + a[k] * block[k * kBlock + l];
        for (int32_t l = 0; l < kBlock; ++l) out[b * kBlock + l] = acc[l];
    }
}

#if (defined(__x86_64__) || defined(_M_X64)) && (defined(__GNUC__) || defined(__clang__))
#define ZQ_DOT_BLOCKS_X86 1

// The multiply and the add stay separate instructions (no fused
// multiply-add); several blocks share each broadcast a[k].
__attribute__((target("avx2"))) void dot_blocks_avx2(int32_t n, const float *a, const float *blocks,
                                                     int32_t num_blocks, float *out)
{
    int32_t b = 0;
    // Each pass handles two blocks that share each broadcast a[k], and each block's results fill
    // two 8-float registers.
    for (; b + 2 <= num_blocks; b += 2) {
        const float *p = blocks + static_cast<int64_t>(b) * n * kBlock;
        const float *q = p + static_cast<int64_t>(n) * kBlock;
        __m256 acc0 = _mm256_setzero_ps(), acc1 = acc0, acc2 = acc0, acc3 = acc0;
        for (int32_t k = 0; k < n; ++k) {
            const __m256 ak = _mm256_set1_ps(a[k]);
            acc0 = _mm256_add_ps(acc0, _mm256_mul_ps(ak, _mm256_loadu_ps(p + k * kBlock)));
            acc1 = _mm256_add_ps(acc1, _mm256_mul_ps(ak, _mm256_loadu_ps(p + k * kBlock + 8)));
            acc2 = _mm256_add_ps(acc2, _mm256_mul_ps(ak, _mm256_loadu_ps(q + k * kBlock)));
            acc3 = _mm256_add_ps(acc3, _mm256_mul_ps(ak, _mm256_loadu_ps(q + k * kBlock + 8)));
        }
        _mm256_storeu_ps(out + b * kBlock, acc0);
        _mm256_storeu_ps(out + b * kBlock + 8, acc1);
        _mm256_storeu_ps(out + b * kBlock + 16, acc2);
        _mm256_storeu_ps(out + b * kBlock + 24, acc3);
    }
    // An odd last block goes through the plain loop, which gives the same values.
    if (b < num_blocks) dot_blocks_generic(n, a, blocks + static_cast<int64_t>(b) * n * kBlock, 1, out + b * kBlock);
}

__attribute__((target("avx512f"))) void dot_blocks_avx512(int32_t n, const float *a, const float *blocks,
                                                          int32_t num_blocks, float *out)
{
    const int64_t size = static_cast<int64_t>(n) * kBlock;
    int32_t b = 0;
    // Each pass handles four blocks, one register each; v + size reaches row k of the next block.
    for (; b + 4 <= num_blocks; b += 4) {
        const float *p = blocks + b * size;
        __m512 acc0 = _mm512_setzero_ps(), acc1 = acc0, acc2 = acc0, acc3 = acc0;
        for (int32_t k = 0; k < n; ++k) {
            const __m512 ak = _mm512_set1_ps(a[k]);
            const float *v = p + k * kBlock;
            acc0 = _mm512_add_ps(acc0, _mm512_mul_ps(ak, _mm512_loadu_ps(v)));
            acc1 = _mm512_add_ps(acc1, _mm512_mul_ps(ak, _mm512_loadu_ps(v + size)));
            acc2 = _mm512_add_ps(acc2, _mm512_mul_ps(ak, _mm512_loadu_ps(v + 2 * size)));
            acc3 = _mm512_add_ps(acc3, _mm512_mul_ps(ak, _mm512_loadu_ps(v + 3 * size)));
        }
        _mm512_storeu_ps(out + b * kBlock, acc0);
        _mm512_storeu_ps(out + (b + 1) * kBlock, acc1);
        _mm512_storeu_ps(out + (b + 2) * kBlock, acc2);
        _mm512_storeu_ps(out + (b + 3) * kBlock, acc3);
    }
    // The zero to three blocks that are left are done one register at a time.
    for (; b < num_blocks; ++b) {
        const float *p = blocks + b * size;
        __m512 acc = _mm512_setzero_ps();
        for (int32_t k = 0; k < n; ++k)
            acc = _mm512_add_ps(acc, _mm512_mul_ps(_mm512_set1_ps(a[k]), _mm512_loadu_ps(p + k * kBlock)));
        _mm512_storeu_ps(out + b * kBlock, acc);
    }
}
#endif

dot_blocks_fn best_dot_blocks()
{
#if defined(ZQ_DOT_BLOCKS_X86)
    // AVX-512 is preferred when both are present, and other targets get the plain loop.
    if (__builtin_cpu_supports("avx512f")) return dot_blocks_avx512;
    if (__builtin_cpu_supports("avx2")) return dot_blocks_avx2;
#endif
    return dot_blocks_generic;
}

} // namespace

void zq_vector_dot_blocks(int32_t n, const float *a, const float *blocks, int32_t num_blocks, float *out)
{
    // The kernel is chosen on the first call only, and the static keeps it for every later call.
    static const dot_blocks_fn kernel = best_dot_blocks();
    kernel(n, a, blocks, num_blocks, out);
}
