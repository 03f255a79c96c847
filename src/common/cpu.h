// The processor probe and the one dispatch level of the library. Every
// vector path (network kernels, FFT, resampler FIR) runs the widest code it
// has at or below zq_cpu_level(); each path gives the same results at every
// level, so the level changes speed only.
#pragma once

#include <cstdint>

enum zq_cpu_level_t : int32_t {
    ZQ_CPU_GENERIC = 0, // portable scalar code
    ZQ_CPU_SSE2 = 1,    // x86-64 baseline
    ZQ_CPU_AVX2 = 2,
    ZQ_CPU_AVX512 = 3, // AVX-512 F, BW, VL and VNNI
};
constexpr int32_t ZQ_CPU_LEVEL_COUNT = 4;

// True when this processor (and its operating system) runs the level.
bool zq_cpu_supports(int32_t level);

// The highest level this processor runs.
int32_t zq_cpu_best_level();

// The level the dispatchers use: the best one, unless zq_cpu_force_level set
// another.
int32_t zq_cpu_level();

// Test and benchmark hook: makes every dispatcher use `level` from now on
// (process-wide). Returns false, changing nothing, when the processor cannot
// run it.
bool zq_cpu_force_level(int32_t level);
