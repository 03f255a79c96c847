// The kernel table of the library's dispatch level: the widest table built
// at or below it.
#include "common/cpu.h"
#include "engine/kernels/kernels.h"

namespace {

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

// The widest built level at or below `level`.
int32_t built_level(int32_t level)
{
    while (level > ZQ_KERNELS_GENERIC && !built_table(level)) --level;
    return level;
}

} // namespace

bool zq_kernels_available(int32_t level) { return built_table(level) != nullptr && zq_cpu_supports(level); }

int32_t zq_kernels_best_level()
{
    for (int32_t level = ZQ_KERNEL_LEVEL_COUNT - 1; level > ZQ_KERNELS_GENERIC; --level)
        if (zq_kernels_available(level)) return level;
    return ZQ_KERNELS_GENERIC;
}

const zq_kernel_table_t &zq_kernels() { return *built_table(built_level(zq_cpu_level())); }

int32_t zq_kernels_level() { return built_level(zq_cpu_level()); }

bool zq_kernels_select(int32_t level)
{
    if (!zq_kernels_available(level)) return false;
    return zq_cpu_force_level(level);
}
