#include "audio/resample/resampler_fir.h"

#include <atomic>

namespace {

using fir_fn = void (*)(const int16_t *, int32_t, const float *, int32_t, float *, int16_t *);

bool cpu_has(zq_fir_kernel_t kernel)
{
#if defined(ZQ_RESAMPLER_FIR_X86) && (defined(__GNUC__) || defined(__clang__))
    if (kernel == ZQ_FIR_KERNEL_AVX2) return __builtin_cpu_supports("avx2");
#endif
    return false;
}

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

zq_fir_kernel_t best_kernel()
{
    if (zq_resampler_fir_supported(ZQ_FIR_KERNEL_AVX2)) return ZQ_FIR_KERNEL_AVX2;
    if (zq_resampler_fir_supported(ZQ_FIR_KERNEL_SSE2)) return ZQ_FIR_KERNEL_SSE2;
    return ZQ_FIR_KERNEL_SCALAR;
}

// 0 until the first call resolves AUTO.
std::atomic<int> g_active{0};

zq_fir_kernel_t active()
{
    int k = g_active.load(std::memory_order_relaxed);
    if (k == 0) {
        k = best_kernel();
        g_active.store(k, std::memory_order_relaxed);
    }
    return static_cast<zq_fir_kernel_t>(k);
}

} // namespace

bool zq_resampler_fir_supported(zq_fir_kernel_t kernel)
{
    switch (kernel) {
    case ZQ_FIR_KERNEL_AUTO:
    case ZQ_FIR_KERNEL_SCALAR: return true;
#if defined(ZQ_RESAMPLER_FIR_X86)
    case ZQ_FIR_KERNEL_SSE2: return true; // part of the x86-64 baseline
    case ZQ_FIR_KERNEL_AVX2: return cpu_has(kernel);
#endif
    default: return false;
    }
}

bool zq_resampler_fir_select(zq_fir_kernel_t kernel)
{
    if (!zq_resampler_fir_supported(kernel)) return false;
    g_active.store(kernel == ZQ_FIR_KERNEL_AUTO ? best_kernel() : kernel, std::memory_order_relaxed);
    return true;
}

zq_fir_kernel_t zq_resampler_fir_active() { return active(); }

void zq_resampler_fir(const int16_t *history, int32_t count, const float *taps, int32_t n_taps, float *scratch,
                      int16_t *filtered)
{
    if (count <= 0) return;
    kernel_function(active())(history, count, taps, n_taps, scratch, filtered);
}

void zq_resampler_fir_scalar(const int16_t *history, int32_t count, const float *taps, int32_t n_taps,
                             float * /*scratch*/, int16_t *filtered)
{
    const int16_t *newest = history + (n_taps - 1);
    for (int32_t j = 0; j < count; ++j) {
        float acc = 0.0f;
        for (int32_t t = 0; t < n_taps; ++t) acc = acc + static_cast<float>(newest[j - t]) * taps[t];
        filtered[j] = zq_sat16_trunc(acc);
    }
}
