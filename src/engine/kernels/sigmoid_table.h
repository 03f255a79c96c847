// The Q15 sigmoid table shared by every sigmoid and tanh evaluation.
#pragma once

#include <cstdint>

constexpr int32_t ZQ_SIGMOID_TABLE_SIZE = 257;

// 257 Q15 values of 32767 * sigma(t) at t = 0 .. 7.9375 and -8.0 .. -0.0625 in
// steps of 1/16, then sigma(0) again (the rule is stated with the definition).
extern const int16_t zq_sigmoid_table[ZQ_SIGMOID_TABLE_SIZE];

// The same table as neighbour pairs for the vector kernels: entry j holds
// zq_sigmoid_table[j] in its low 16 bits and zq_sigmoid_table[j + 1] in its
// high 16 bits, so one 32-bit load fetches both interpolation points.
struct zq_sigmoid_pairs_t {
    int32_t entry[ZQ_SIGMOID_TABLE_SIZE - 1];
};
extern const zq_sigmoid_pairs_t zq_sigmoid_pairs;
