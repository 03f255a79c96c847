// Portable reference kernels: one element at a time, exactly as the number
// formats define them. Every vector path must give the same results.
#include "common/fixed_point.h"
#include "engine/kernels/dense.h"
#include "engine/kernels/kernels.h"
#include "engine/kernels/sigmoid_table.h"

namespace {

int16_t sigmoid_q15(int32_t x_q10)
{
    // The upper bound is the last positive grid point, 127 * 64, so j2 never steps from index 127
    // into 128, where the negative half of the table starts.
    const int32_t x = x_q10 >= 8128 ? 8128 : (x_q10 <= -8192 ? -8192 : x_q10);
    const int32_t u = x & 0x3FFF; // 14-bit two's-complement pattern
    // For x = -1024, u = 15360, j = 240 and w = 0. j2 is j + 1, or j itself when w is 0; u = 16383
    // gives j = 255 and j2 = 256, the trailing sigma(0) entry.
    const int32_t j = u >> 6;
    const int32_t w = u & 63;
    const int32_t j2 = (u + 63) >> 6;
    return static_cast<int16_t>(((64 - w) * zq_sigmoid_table[j] + w * zq_sigmoid_table[j2]) >> 6);
}

int16_t tanh_q15(int32_t x_q10)
{
    // tanh(x) = 2 sigma(2x) - 1, with 2x formed in 64 bits before zq_sat16.
    const int16_t s = sigmoid_q15(zq_sat16(2 * static_cast<int64_t>(x_q10)));
    return static_cast<int16_t>(2 * s - 32768);
}

// Sums in 64 bits: identical to 32 bits for the at most 511 inputs that the
// packed paths take, and exact for any wider matrix.
void dense_rows(const zq_dense_t *dense, int32_t n, const int16_t *x, int32_t x_stride, int16_t *y,
                int32_t y_stride)
{
    const zq_matrix_t *matrix = dense->matrix;
    const int32_t inputs = matrix->input_dim;
    for (int32_t t = 0; t < n; ++t) {
        const int16_t *xr = x + static_cast<int64_t>(t) * x_stride;
        int16_t *yr = y + static_cast<int64_t>(t) * y_stride;
        for (int32_t m = 0; m < matrix->output_dim; ++m) {
            const int8_t *w = matrix->weights + static_cast<int64_t>(m) * inputs;
            int64_t acc = 0;
            for (int32_t k = 0; k < inputs; ++k) acc += static_cast<int32_t>(xr[k]) * w[k];
            // The bias is scaled by 1024 to the sum's units, and adding 64 rounds the shift by 7
            // to nearest, so 192 gives (192 + 64) >> 7 = 2.
            int64_t v = (acc + matrix->bias[m] * 1024 + 64) >> 7;
            if (dense->accumulate) v += yr[m];
            yr[m] = zq_sat16(v);
        }
    }
}

void sigmoid(int32_t n, const int16_t *x, int16_t *y)
{
    for (int32_t i = 0; i < n; ++i) y[i] = sigmoid_q15(x[i]);
}

void tanh(int32_t n, const int16_t *x, int16_t *y)
{
    for (int32_t i = 0; i < n; ++i) y[i] = tanh_q15(x[i]);
}

void lstm_cell(int32_t h, const int16_t *gates, int16_t *cell, int16_t *out)
{
    const int16_t *input_q15 = gates;
    const int16_t *candidate_q15 = gates + h;
    const int16_t *output_q15 = gates + 2 * h;
    for (int32_t k = 0; k < h; ++k) {
        // The forget gate is the complement of the input gate, not a row of gates.
        const int32_t forget_q15 = 32767 - input_q15[k];
        // Q15 by Q15 is Q30, shifted by 20 to Q10; Q10 by Q15 shifted by 15 stays Q10.
        const int32_t cell_q10 = zq_round_shift(input_q15[k] * candidate_q15[k], 20) +
                                 zq_round_shift(cell[k] * forget_q15, 15);
        cell[k] = static_cast<int16_t>(cell_q10); // within [-32756, 32755]
        out[k] = static_cast<int16_t>(zq_round_shift(tanh_q15(cell_q10) * output_q15[k], 20));
    }
}

void add_saturate(int32_t n, int16_t *a, const int16_t *b)
{
    // Widened first so the sum cannot wrap before saturating.
    for (int32_t i = 0; i < n; ++i) a[i] = zq_sat16(static_cast<int32_t>(a[i]) + b[i]);
}

constexpr zq_kernel_table_t kTable = {"generic", dense_rows, sigmoid, tanh, lstm_cell, add_saturate};

} // namespace

const zq_kernel_table_t *zq_kernels_generic_table() { return &kTable; }
