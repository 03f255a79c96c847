/*
 * Folds interleaved int16 stereo pairs, or two float channel arrays, to mono by averaging each
 * pair.
 */
#include "audio/codecs/downmix.h"

void zq_downmix_s16(int16_t *dst, const int16_t *src, int32_t n)
{
    for (int32_t i = 0; i < n; ++i) {
        const int32_t sum = static_cast<int32_t>(src[2 * i]) + static_cast<int32_t>(src[2 * i + 1]);
        // Example: (-3 + 0) / 2 gives -1, not -2.
        dst[i] = static_cast<int16_t>(sum / 2);
    }
}

void zq_downmix_f32(float *dst, const float *a, const float *b, int32_t n)
{
    for (int32_t i = 0; i < n; ++i) {
        const float sum = a[i] + b[i];
        dst[i] = sum * 0.5f;
    }
}
