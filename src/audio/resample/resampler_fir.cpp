/*
 * Runs the FIR step through the kernel that matches the library's processor dispatch level. active
 * maps the current level to the widest kernel built for it, kernel_function maps that kernel to
 * its function, and zq_resampler_fir looks both up again on every call. Selecting a kernel only
 * moves the dispatch level, so the next call picks it up through active. Without the x86 kernels
 * built, every call ends at the scalar reference.
 */
#include "audio/resample/resampler_fir.h"

#include "common/cpu.h"

namespace {

using fir_fn = void (*)(const int16_t *, int32_t, const float *, int32_t, float *, int16_t *);

fir_fn kernel_function(zq_fir_kernel_t kernel)
{
    switch (kernel) {
#if defined(ZQ_RESAMPLER_FIR_X86)
    case ZQ_FIR_KERNEL_SSE2: return zq_resampler_fir_sse2;
    case ZQ_FIR_KERNEL_AVX2: return zq_resampler_fir_avx2;
#endif
    default: return zq_resampler_fir_scalar;
    }
}

// The processor level each kernel needs.
int32_t level_of(zq_fir_kernel_t kernel)
{
    switch (kernel) {
    case ZQ_FIR_KERNEL_SSE2: return ZQ_CPU_SSE2;
    case ZQ_FIR_KERNEL_AVX2: return ZQ_CPU_AVX2;
    default: return ZQ_CPU_GENERIC;
    }
}

// The widest kernel at or below the library's dispatch level.
zq_fir_kernel_t active()
{
    const int32_t level = zq_cpu_level();
#if defined(ZQ_RESAMPLER_FIR_X86)
    if (level >= ZQ_CPU_AVX2) return ZQ_FIR_KERNEL_AVX2;
    if (level >= ZQ_CPU_SSE2) return ZQ_FIR_KERNEL_SSE2;
#endif
    (void)level;
    return ZQ_FIR_KERNEL_SCALAR;
}

} // namespace

bool zq_resampler_fir_supported(zq_fir_kernel_t kernel)
{
    switch (kernel) {
    case ZQ_FIR_KERNEL_AUTO:
    case ZQ_FIR_KERNEL_SCALAR: return true;
#if defined(ZQ_RESAMPLER_FIR_X86)
    case ZQ_FIR_KERNEL_SSE2:
    case ZQ_FIR_KERNEL_AVX2: return zq_cpu_supports(level_of(kernel));
#endif
    default: return false;
    }
}

bool zq_resampler_fir_select(zq_fir_kernel_t kernel)
{
    if (!zq_resampler_fir_supported(kernel)) return false;
    // AUTO asks for the processor's best level instead of a fixed one. An unsupported kernel has
    // already returned false, so the level stays as it was.
    return zq_cpu_force_level(kernel == ZQ_FIR_KERNEL_AUTO ? zq_cpu_best_level() : level_of(kernel));
}

zq_fir_kernel_t zq_resampler_fir_active() { return active(); }

void zq_resampler_fir(const int16_t *history, int32_t count, const float *taps, int32_t n_taps, float *scratch,
                      int16_t *filtered)
{
    // An empty or negative count writes nothing and touches no kernel.
    if (count <= 0) return;
    kernel_function(active())(history, count, taps, n_taps, scratch, filtered);
}

void zq_resampler_fir_scalar(const int16_t *history, int32_t count, const float *taps, int32_t n_taps,
                             float * /*scratch*/, int16_t *filtered)
{
    // newest[j - t] is history[j + n_taps - 1 - t]. For example, with n_taps 5 and j 0, the taps
    // read history[4] down to history[0].
    const int16_t *newest = history + (n_taps - 1);
    for (int32_t j = 0; j < count; ++j) {
        float acc = 0.0f;
        for (int32_t t = 0; t < n_taps; ++t) acc = acc + static_cast<float>(newest[j - t]) * taps[t];
        filtered[j] = zq_sat16_trunc(acc);
    }
}
