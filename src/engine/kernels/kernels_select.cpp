// Run-time choice of the kernel table: the widest instruction set that was
// built in and that the processor (and operating system) supports.
#include <atomic>

#include "engine/kernels/kernels.h"

namespace {

std::atomic<const zq_kernel_table_t *> g_table{nullptr};
std::atomic<int32_t> g_level{ZQ_KERNELS_GENERIC};

bool processor_has(int32_t level)
{
#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
    __builtin_cpu_init(); // idempotent; makes the answer independent of constructor order
    switch (level) {
    case ZQ_KERNELS_SSE2: return __builtin_cpu_supports("sse2");
    case ZQ_KERNELS_AVX2: return __builtin_cpu_supports("avx2");
    case ZQ_KERNELS_AVX512:
        return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
               __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vnni");
    default: return level == ZQ_KERNELS_GENERIC;
    }
#else
    return level == ZQ_KERNELS_GENERIC;
#endif
}

const zq_kernel_table_t *built_table(int32_t level)
{
    switch (level) {
    case ZQ_KERNELS_GENERIC: return zq_kernels_generic_table();
    case ZQ_KERNELS_SSE2: return zq_kernels_sse2_table();
    case ZQ_KERNELS_AVX2: return zq_kernels_avx2_table();
    case ZQ_KERNELS_AVX512: return zq_kernels_avx512_table();
    default: return nullptr;
    }
}

void install(int32_t level)
{
    g_level.store(level, std::memory_order_relaxed);
    g_table.store(built_table(level), std::memory_order_release);
}

} // namespace

bool zq_kernels_available(int32_t level) { return built_table(level) != nullptr && processor_has(level); }

int32_t zq_kernels_best_level()
{
    for (int32_t level = ZQ_KERNEL_LEVEL_COUNT - 1; level > ZQ_KERNELS_GENERIC; --level)
        if (zq_kernels_available(level)) return level;
    return ZQ_KERNELS_GENERIC;
}

const zq_kernel_table_t &zq_kernels()
{
    const zq_kernel_table_t *table = g_table.load(std::memory_order_acquire);
    if (!table) {
        install(zq_kernels_best_level());
        table = g_table.load(std::memory_order_acquire);
    }
    return *table;
}

int32_t zq_kernels_level()
{
    zq_kernels();
    return g_level.load(std::memory_order_relaxed);
}

bool zq_kernels_select(int32_t level)
{
    if (!zq_kernels_available(level)) return false;
    install(level);
    return true;
}
