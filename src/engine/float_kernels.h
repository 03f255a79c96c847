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

// Vectors side by side for zq_vector_dot_blocks: blocks of 16 vectors of n
// values, block b holding value k of vector 16b + l at b * 16n + 16k + l.
constexpr int32_t ZQ_DOT_BLOCK = 16;

// out[j] = dot(a, vector j) for every vector of the first num_blocks blocks
// (16 * num_blocks results), each accumulated from 0 in index order exactly
// as zq_vector_dot does.
void zq_vector_dot_blocks(int32_t n, const float *a, const float *blocks, int32_t num_blocks, float *out);
