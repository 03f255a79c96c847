/*
 * Provides an approximate inverse square root and uses it to scale Q10 or float vectors to unit
 * length, along with dot products of one vector against another, against several rows, or against
 * a block of interleaved columns. Every dot variant sums each result from zero in index order, the
 * same order zq_vector_dot uses. The column variant uses compiler vector extensions on GCC and
 * Clang and a plain loop elsewhere.
 */
#include "engine/kernels/float_kernels.h"

#include <bit>
#include <cstring>

float zq_fast_inv_sqrt(float s)
{
    constexpr uint32_t kMagic = 0x5F1FFFF9u;
    const float k1 = std::bit_cast<float>(0x4018E962u); // 2.3892446
    const float k2 = std::bit_cast<float>(0x3F343637u); // 0.70395225
    // Halving the bit pattern and subtracting it from the constant gives a rough first estimate
    // y0, which the next steps refine once as y0 * k2 * (k1 - s * y0 * y0).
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
    // The exact integer sum cannot overflow: even n = 2^31 values of magnitude 32768 stay below
    // 2^61.
    for (int32_t k = 0; k < n; ++k) sum += static_cast<int64_t>(y[k]) * y[k];
    // A Q10 value squared is Q20, so scaling by 2^-20 gives the real sum of squares. For example,
    // y = {1024, 0} gives s = 1 and e close to {1, 0}.
    const float s = static_cast<float>(sum) * 0x1p-20f;
    const float r = zq_fast_inv_sqrt(s);
    for (int32_t k = 0; k < n; ++k) e[k] = (static_cast<float>(y[k]) * 0x1p-10f) * r;
}

void zq_vector_normalize(int32_t n, const float *x, float *y)
{
    if (n <= 0) return;
    float s = 0.0f;
    // The full sum is taken before any element is written, which is why y may alias x.
    for (int32_t k = 0; k < n; ++k) s = s + x[k] * x[k];
    const float r = zq_fast_inv_sqrt(s);
    for (int32_t k = 0; k < n; ++k) y[k] = x[k] * r;
}

float zq_vector_dot(int32_t n, const float *a, const float *b)
{
    float s = 0.0f;
    for (int32_t k = 0; k < n; ++k) s = s + a[k] * b[k];
    return s;
}

void zq_vector_dot_rows(int32_t n, const float *a, int32_t count, const float *const *rows, float *out)
{
    // One sum alone waits on the previous addition at every step; eight
    // independent sums keep the adder busy.
    constexpr int32_t kSide = 8;
    int32_t j = 0;
    // Groups of eight rows share each load of a[k], and each s[t] still adds its terms in index
    // order.
    for (; j + kSide <= count; j += kSide) {
        float s[kSide] = {};
        const float *r[kSide];
        for (int32_t t = 0; t < kSide; ++t) r[t] = rows[j + t];
        for (int32_t k = 0; k < n; ++k) {
            const float x = a[k];
            for (int32_t t = 0; t < kSide; ++t) s[t] = s[t] + x * r[t][k];
        }
        for (int32_t t = 0; t < kSide; ++t) out[j + t] = s[t];
    }
    // Fewer than eight rows remain here and use the one-row sum.
    for (; j < count; ++j) out[j] = zq_vector_dot(n, a, rows[j]);
}

#if defined(__GNUC__) || defined(__clang__)
namespace {
typedef float zq_v16f __attribute__((vector_size(64)));
} // namespace

void zq_vector_dot_columns(int32_t n, const float *a, const float *columns, int64_t stride, int32_t count,
                           float *out)
{
    // Each lane is one column's sum, running in index order; two blocks of
    // sixteen lanes keep enough independent additions in flight.
    static_assert(ZQ_DOT_COLUMN_BLOCK == 32);
    // Each step covers a whole block of 32 columns, so for count 40 the second block reads and
    // writes columns 32 to 63.
    for (int32_t j = 0; j < count; j += ZQ_DOT_COLUMN_BLOCK) {
        zq_v16f s0 = {}, s1 = {};
        const float *column = columns + j;
        for (int32_t k = 0; k < n; ++k, column += stride) {
            zq_v16f c0, c1;
            // memcpy allows unaligned column data and any stride.
            std::memcpy(&c0, column, sizeof c0);
            std::memcpy(&c1, column + 16, sizeof c1);
            const float x = a[k];
            s0 = s0 + x * c0;
            s1 = s1 + x * c1;
        }
        std::memcpy(out + j, &s0, sizeof s0);
        std::memcpy(out + j + 16, &s1, sizeof s1);
    }
}
#else
void zq_vector_dot_columns(int32_t n, const float *a, const float *columns, int64_t stride, int32_t count,
                           float *out)
{
    // This fallback handles exactly count columns, with no block rounding.
    for (int32_t j = 0; j < count; ++j) {
        float s = 0.0f;
        for (int32_t k = 0; k < n; ++k) s = s + a[k] * columns[k * stride + j];
        out[j] = s;
    }
}
#endif
