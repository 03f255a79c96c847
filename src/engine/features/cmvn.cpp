// Per-dimension normalisation of Q10 features with the model's mean and
// Q10 scale.
#include <cstdint>

#include "engine/features/cmvn.h"
#include "common/fixed_point.h"

void zq_cmvn_apply(const zq_cmvn_t *cmvn, const int16_t *src, int16_t *dst, int32_t rows)
{
    const int32_t dim = cmvn->dim;
    if (dim < 1 || rows < 1) return;
    for (int64_t r = 0; r < rows; ++r) {
        const int16_t *x = src + r * dim;
        int16_t *y = dst + r * dim;
        for (int32_t i = 0; i < dim; ++i) {
            // |x - mean| <= 65535 and |scale| <= 32768: the product fits in
            // 32 bits. The shift rounds toward minus infinity.
            const int32_t product = (int32_t{x[i]} - cmvn->mean[i]) * int32_t{cmvn->scale[i]};
            y[i] = zq_sat16(product >> 10);
        }
    }
}
