// The fixed-point network kernels, one table of functions per instruction
// set. The generic table is plain C++ and is the reference; the vector tables
// give identical results and are chosen at run time by the library's one
// dispatch level (common/cpu.h).
#pragma once

#include <cstdint>

#include "common/cpu.h"

struct zq_dense_t;

// The kernel levels are the processor levels.
enum zq_kernel_level_t : int32_t {
    ZQ_KERNELS_GENERIC = ZQ_CPU_GENERIC,
    ZQ_KERNELS_SSE2 = ZQ_CPU_SSE2,
    ZQ_KERNELS_AVX2 = ZQ_CPU_AVX2,
    ZQ_KERNELS_AVX512 = ZQ_CPU_AVX512,
};
constexpr int32_t ZQ_KERNEL_LEVEL_COUNT = ZQ_CPU_LEVEL_COUNT;

struct zq_kernel_table_t {
    const char *name;
    // For each of n rows: y_row = sat16(round((W x_row + 1024 b) / 128)),
    // added to the old y_row first when the dense object accumulates. Rows
    // are x_stride and y_stride values apart; x and y never overlap.
    void (*dense_rows)(const zq_dense_t *dense, int32_t n, const int16_t *x, int32_t x_stride, int16_t *y,
                       int32_t y_stride);
    // Q10 in, Q15 out, element by element; y may be x.
    void (*sigmoid)(int32_t n, const int16_t *x, int16_t *y);
    void (*tanh)(int32_t n, const int16_t *x, int16_t *y);
    // The element-wise tail of an LSTM step over h units: `gates` holds the
    // input, candidate and output gate values (3h, Q15); the cell (Q10) is
    // replaced by its new value and out receives the new hidden state (Q10).
    void (*lstm_cell)(int32_t h, const int16_t *gates, int16_t *cell, int16_t *out);
    // a[k] = sat16(a[k] + b[k]).
    void (*add_saturate)(int32_t n, int16_t *a, const int16_t *b);
};

// The table in use: the widest built at or below zq_cpu_level(), which is
// the best level the processor supports unless a test forced another one.
// Thread-safe.
const zq_kernel_table_t &zq_kernels();

// Whether a level was built in and runs on this processor.
bool zq_kernels_available(int32_t level);
// The best available level.
int32_t zq_kernels_best_level();
// The level in use.
int32_t zq_kernels_level();
// Uses `level` from now on (by setting the library's dispatch level, so the
// other vector paths follow); false (and nothing changed) when it is not
// available. Meant for tests and benchmarks that compare the paths.
bool zq_kernels_select(int32_t level);

// Per-level tables; null when the level was not built for this target.
const zq_kernel_table_t *zq_kernels_generic_table();
const zq_kernel_table_t *zq_kernels_sse2_table();
const zq_kernel_table_t *zq_kernels_avx2_table();
const zq_kernel_table_t *zq_kernels_avx512_table();
