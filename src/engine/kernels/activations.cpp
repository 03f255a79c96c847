/*
 * Forwards Q10-to-Q15 activations to the active kernel table, skipping empty or negative counts.
 */
#include "engine/kernels/activations.h"

#include "engine/kernels/kernels.h"

void zq_sigmoid_q15(int32_t n, const int16_t *x, int16_t *y)
{
    if (n > 0) zq_kernels().sigmoid(n, x, y);
}

void zq_tanh_q15(int32_t n, const int16_t *x, int16_t *y)
{
    if (n > 0) zq_kernels().tanh(n, x, y);
}
