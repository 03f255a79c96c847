// Single-precision kernels shared by the network output and the clustering.
// Sums run one element at a time in index order; no operation allocates.
#pragma once

#include <cstdint>

// Approximate 1/sqrt(s) for s >= 0 (relative error about 6.5e-4); s = 0 gives
// a large finite value, so a zero vector scaled by it stays zero.
float zq_fast_inv_sqrt(float s);

// e = y (Q10) scaled to unit length.
void zq_embedding_from_q10(int32_t n, const int16_t *y, float *e);

// y = x scaled to unit length; y may be x.
void zq_vector_normalize(int32_t n, const float *x, float *y);

// Float dot product accumulated in index order; n <= 0 gives 0.
float zq_vector_dot(int32_t n, const float *a, const float *b);

// out[j] = zq_vector_dot(n, a, rows[j]) for every j < count, bit for bit:
// each sum still runs in index order, several rows side by side.
void zq_vector_dot_rows(int32_t n, const float *a, int32_t count, const float *const *rows, float *out);

// Columns side by side: the value k of column j lies at columns[k * stride + j].
// out[j] = zq_vector_dot(n, a, column j) for every j < count, bit for bit.
// Works on whole blocks of ZQ_DOT_COLUMN_BLOCK columns, so the caller keeps
// the values (and room in `out`) readable up to `count` rounded up to a block.
constexpr int32_t ZQ_DOT_COLUMN_BLOCK = 32;
void zq_vector_dot_columns(int32_t n, const float *a, const float *columns, int64_t stride, int32_t count,
                           float *out);
