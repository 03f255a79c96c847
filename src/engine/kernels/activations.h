// Table sigmoid and tanh: Q10 activations in, Q15 gate values out.
#pragma once

#include <cstdint>

// y[i] = sigmoid(x[i]) for i < n, within [11, 32755]; y may be x.
void zq_sigmoid_q15(int32_t n, const int16_t *x, int16_t *y);

// y[i] = tanh(x[i]) = 2 sigmoid(2 x[i]) - 1 for i < n, within [-32746, 32742];
// y may be x.
void zq_tanh_q15(int32_t n, const int16_t *x, int16_t *y);
