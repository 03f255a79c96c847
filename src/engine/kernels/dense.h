// Dense projection: int8 Q7 matrix times int16 Q10 vector plus int8 bias,
// rounded back to Q10 and saturated, written over or added to the output.
#pragma once

#include <cstdint>

#include "engine/model/model.h"
#include "zq_quelda.h"

struct zq_packed_matrix_t;

struct zq_dense_t {
    const zq_matrix_t *matrix;
    uint8_t accumulate; // 0: overwrite the output, 1: add to it
    // The matrix re-laid for the vector kernels, owned; null when the matrix
    // is not packable (the generic kernel then reads `matrix` directly).
    zq_packed_matrix_t *packed;
};

zq_status_t zq_dense_create(const zq_matrix_t *matrix, uint8_t accumulate, zq_dense_t **out);
void zq_dense_free(zq_dense_t *dense);

// Matrices with more inputs than this are not packed: their sums can leave
// the 32-bit range, so they run on the generic path with 64-bit sums.
constexpr int32_t ZQ_DENSE_MAX_PACKED_INPUTS = 511;
// Outputs of a packed matrix are padded to a multiple of this.
constexpr int32_t ZQ_DENSE_OUTPUT_BLOCK = 64;

// A matrix re-laid once for the vector kernels. For input pair p (inputs 2p
// and 2p + 1) and output m the two weights, widened to int16, sit side by side
// at weights[(p * padded_outputs + m) * 2]: one vector load gives consecutive
// outputs' weights for one input pair. Missing inputs and padded outputs have
// weight 0; bias[m] = 1024 b[m] + 64 (bias and rounding half in one).
struct zq_packed_matrix_t {
    int32_t input_dim;
    int32_t output_dim;
    int32_t pairs;          // (input_dim + 1) / 2
    int32_t padded_outputs; // output_dim rounded up to ZQ_DENSE_OUTPUT_BLOCK
    int16_t *weights;       // 64-byte aligned, inside storage
    int32_t *bias;          // padded_outputs values, inside storage
    void *storage;
};

// Packs a matrix with 1..511 inputs and at least one output; for any other
// matrix *out stays null and SUCCESS is returned (the generic path serves it).
zq_status_t zq_packed_matrix_create(const zq_matrix_t *matrix, zq_packed_matrix_t **out);
void zq_packed_matrix_free(zq_packed_matrix_t *packed);

// y = W x + b in Q10 (overwriting y, or adding to it when the dense object
// accumulates). Reads input_dim values of x, writes output_dim values of y;
// x and y must not overlap. Never fails, never allocates.
void zq_dense_apply(const zq_dense_t *dense, const int16_t *x, int16_t *y);

// zq_dense_apply over n rows at once: row t of x starts at x + t * x_stride,
// row t of y at y + t * y_stride.
void zq_dense_apply_rows(const zq_dense_t *dense, int32_t n, const int16_t *x, int32_t x_stride, int16_t *y,
                         int32_t y_stride);
