/*
 * Reports which vector levels the processor runs and keeps the level used for dispatch in one
 * process-wide atomic. That level is probed on the first query unless zq_cpu_force_level set one
 * first. Builds other than GCC-compatible x86 report only the generic level.
 */
#include "common/cpu.h"

#include <atomic>

namespace {

// -1 until the first call resolves the best level.
std::atomic<int32_t> g_level{-1};

} // namespace

bool zq_cpu_supports(int32_t level)
{
#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
    __builtin_cpu_init(); // idempotent; makes the answer independent of constructor order
    switch (level) {
    case ZQ_CPU_GENERIC: return true;
    case ZQ_CPU_SSE2: return __builtin_cpu_supports("sse2");
    case ZQ_CPU_AVX2: return __builtin_cpu_supports("avx2");
    case ZQ_CPU_AVX512:
        // AVX-512 counts only when all four feature sets are present; without any one of them the
        // best level is AVX2 or lower.
        return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
               __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vnni");
    default: return false;
    }
#else
    return level == ZQ_CPU_GENERIC;
#endif
}

int32_t zq_cpu_best_level()
{
    // Walks down from the widest level and returns the first one supported; GENERIC needs no
    // probe.
    for (int32_t level = ZQ_CPU_LEVEL_COUNT - 1; level > ZQ_CPU_GENERIC; --level)
        if (zq_cpu_supports(level)) return level;
    return ZQ_CPU_GENERIC;
}

int32_t zq_cpu_level()
{
    int32_t level = g_level.load(std::memory_order_relaxed);
    // Two threads that both see -1 both probe and store the same answer.
    if (level < 0) {
        level = zq_cpu_best_level();
        g_level.store(level, std::memory_order_relaxed);
    }
    return level;
}

bool zq_cpu_force_level(int32_t level)
{
    if (!zq_cpu_supports(level)) return false;
    g_level.store(level, std::memory_order_relaxed);
    return true;
}
