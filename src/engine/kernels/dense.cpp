/*
 * Builds dense objects that keep the source Q7 matrix and, when it can be packed, an owned copy
 * laid out for the vector kernels, and routes every apply call through the active kernel table.
 * Packing checks the shape, allocates one block with slack for 64-byte alignment, zero-fills it,
 * then scatters the weights into input-pair order and folds the bias and rounding half into 32-bit
 * bias values. zq_dense_create must run before any apply call, and zq_dense_free releases the
 * packed copy along with the object.
 */
#include "engine/kernels/dense.h"

#include <cstring>

#include "common/alloc.h"
#include "engine/kernels/kernels.h"

namespace {

constexpr uintptr_t kAlignment = 64;

} // namespace

// Clearing *out first means every early return below leaves it null.
zq_status_t zq_packed_matrix_create(const zq_matrix_t *matrix, zq_packed_matrix_t **out)
{
    *out = nullptr;
    // A missing matrix or missing arrays is not an error: the object simply stays unpacked.
    if (!matrix || !matrix->weights || !matrix->bias) return ZQ_STATUS_SUCCESS;
    const int32_t inputs = matrix->input_dim;
    const int32_t outputs = matrix->output_dim;
    if (inputs < 1 || inputs > ZQ_DENSE_MAX_PACKED_INPUTS || outputs < 1) return ZQ_STATUS_SUCCESS;
    // Keeps the rounding-up of outputs to the next block from overflowing int32.
    if (outputs > INT32_MAX - ZQ_DENSE_OUTPUT_BLOCK) return ZQ_STATUS_SUCCESS;

    // Odd input counts get a last pair whose second weight stays 0, for example 5 inputs give 3
    // pairs.
    const int32_t pairs = (inputs + 1) / 2;
    // Example: 100 outputs round up to 128.
    const int32_t padded = (outputs + ZQ_DENSE_OUTPUT_BLOCK - 1) / ZQ_DENSE_OUTPUT_BLOCK * ZQ_DENSE_OUTPUT_BLOCK;
    // Each pair and output holds two int16 values; with 3 pairs and 128 outputs this is 1536
    // bytes. Because padded is a multiple of 64, the byte count is a multiple of 256, so the bias
    // that follows is also 64-byte aligned.
    const uint64_t weight_bytes = static_cast<uint64_t>(pairs) * static_cast<uint64_t>(padded) * 2 * sizeof(int16_t);
    const uint64_t bias_bytes = static_cast<uint64_t>(padded) * sizeof(int32_t);
    const uint64_t total = weight_bytes + bias_bytes + kAlignment;
    // Only possible where size_t is narrower than 64 bits.
    if (total > SIZE_MAX) return ZQ_STATUS_OUT_OF_MEMORY;

    auto *packed = zq_mem_new<zq_packed_matrix_t>();
    if (!packed) return ZQ_STATUS_OUT_OF_MEMORY;
    packed->storage = zq_mem_alloc(static_cast<size_t>(total));
    if (!packed->storage) {
        zq_mem_free(packed);
        return ZQ_STATUS_OUT_OF_MEMORY;
    }
    const auto base = reinterpret_cast<uintptr_t>(packed->storage);
    // Skips ahead to the next 64-byte boundary: a base address 16 past a boundary skips 48 bytes,
    // and an aligned base skips 0. The extra 64 bytes in total leave room for this.
    auto *bytes = static_cast<uint8_t *>(packed->storage) + ((kAlignment - base % kAlignment) % kAlignment);
    // The zero fill gives padded outputs and the missing odd input a weight of 0, and padded
    // outputs a bias of 0.
    std::memset(bytes, 0, static_cast<size_t>(weight_bytes + bias_bytes));
    packed->weights = reinterpret_cast<int16_t *>(bytes);
    packed->bias = reinterpret_cast<int32_t *>(bytes + weight_bytes);
    packed->input_dim = inputs;
    packed->output_dim = outputs;
    packed->pairs = pairs;
    packed->padded_outputs = padded;

    for (int32_t m = 0; m < outputs; ++m) {
        const int8_t *row = matrix->weights + static_cast<int64_t>(m) * inputs;
        for (int32_t k = 0; k < inputs; ++k)
            packed->weights[(static_cast<int64_t>(k / 2) * padded + m) * 2 + k % 2] = row[k];
        // Scaling by 1024 puts the bias at the scale of the weight-times-input sums, and 64 is
        // half of the 128 that the kernels divide by with a shift of 7, so the shift rounds.
        packed->bias[m] = matrix->bias[m] * 1024 + 64;
    }
    *out = packed;
    return ZQ_STATUS_SUCCESS;
}

void zq_packed_matrix_free(zq_packed_matrix_t *packed)
{
    if (!packed) return;
    zq_mem_free(packed->storage);
    zq_mem_free(packed);
}

void zq_dense_apply(const zq_dense_t *dense, const int16_t *x, int16_t *y)
{
    // A single row, so the strides are never used.
    zq_kernels().dense_rows(dense, 1, x, 0, y, 0);
}

void zq_dense_apply_rows(const zq_dense_t *dense, int32_t n, const int16_t *x, int32_t x_stride, int16_t *y,
                         int32_t y_stride)
{
    if (n <= 0) return;
    zq_kernels().dense_rows(dense, n, x, x_stride, y, y_stride);
}

zq_status_t zq_dense_create(const zq_matrix_t *matrix, uint8_t accumulate, zq_dense_t **out)
{
    return zq_mem_build(out, zq_dense_free, [matrix, accumulate](zq_dense_t *dense) {
        dense->matrix = matrix;
        dense->accumulate = accumulate;
        // An unpackable matrix still returns SUCCESS with packed left null.
        return zq_packed_matrix_create(matrix, &dense->packed);
    });
}

void zq_dense_free(zq_dense_t *dense)
{
    if (!dense) return;
    // Freeing also works when the matrix was never packed.
    zq_packed_matrix_free(dense->packed);
    zq_mem_free(dense);
}
