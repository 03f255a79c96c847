// Converts 10 minutes of mono audio to 16000 Hz in the audio source's
// 1024-sample blocks and prints the multiple of real time, for every FIR
// kernel this processor runs.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "audio/resample/resampler.h"
#include "audio/resample/resampler_fir.h"

namespace {

// Ten minutes of audio at every input rate.
constexpr double kSeconds = 600.0;

// A 220 Hz tone of amplitude 8000 and a 3100 Hz tone of 4000, plus noise in [-1000, 1000). The
// peak stays below 13000, inside int16. The fixed seed gives every kernel the same input.
std::vector<int16_t> make_audio(int32_t rate)
{
    const auto n = static_cast<size_t>(kSeconds * rate);
    std::vector<int16_t> x(n);
    uint32_t lcg = 1;
    for (size_t i = 0; i < n; ++i) {
        lcg = lcg * 1664525u + 1013904223u;
        const double t = static_cast<double>(i) / rate;
        const double v = 8000.0 * std::sin(2.0 * M_PI * 220.0 * t) + 4000.0 * std::sin(2.0 * M_PI * 3100.0 * t) +
                         2000.0 * (static_cast<double>(lcg >> 16) / 65536.0 - 0.5);
        x[i] = static_cast<int16_t>(v);
    }
    return x;
}

// Seconds to convert `in` block by block; -1 when the converter cannot be made.
double convert_seconds(int32_t rate, const std::vector<int16_t> &in, std::vector<int16_t> &out, int64_t *written)
{
    // A fresh converter for every run, so no filter history carries over between runs. Its setup
    // is not timed.
    zq_resampler_t *r = nullptr;
    if (zq_resampler_init(rate, 16000, 50, &r) != ZQ_STATUS_SUCCESS) {
        zq_resampler_delete(r);
        return -1.0;
    }
    const auto start = std::chrono::steady_clock::now();
    int64_t w = 0;
    // The last block may be short: 26,460,000 samples at 44.1 kHz leave 864 after 25839 full
    // blocks.
    for (size_t i = 0; i < in.size(); i += 1024) {
        const auto k = static_cast<int32_t>(std::min<size_t>(1024, in.size() - i));
        // Each call appends its returned count of outputs right after the previous ones.
        w += zq_resampler_process(r, in.data() + i, k, out.data() + w);
    }
    const auto stop = std::chrono::steady_clock::now();
    zq_resampler_delete(r);
    *written = w;
    return std::chrono::duration<double>(stop - start).count();
}

// Any other value, including the automatic choice, prints as "auto".
const char *kernel_name(zq_fir_kernel_t k)
{
    switch (k) {
    case ZQ_FIR_KERNEL_SCALAR: return "scalar";
    case ZQ_FIR_KERNEL_SSE2: return "sse2";
    case ZQ_FIR_KERNEL_AVX2: return "avx2";
    default: return "auto";
    }
}

} // namespace

int main()
{
    // The automatic choice is selected first so the header can name the kernel it picks.
    zq_resampler_fir_select(ZQ_FIR_KERNEL_AUTO);
    std::printf("resampler: %.0f s of mono audio to 16000 Hz, 1024-sample blocks, 101 taps (auto picks %s)\n",
                kSeconds, kernel_name(zq_resampler_fir_active()));
    for (const int32_t rate : {44100, 48000, 8000}) {
        const auto in = make_audio(rate);
        // Converting 8000 Hz to 16000 Hz doubles the count, so twice the input plus a little room
        // holds the output.
        std::vector<int16_t> out(2 * in.size() + 2);
        for (const zq_fir_kernel_t k : {ZQ_FIR_KERNEL_SCALAR, ZQ_FIR_KERNEL_SSE2, ZQ_FIR_KERNEL_AVX2}) {
            // Kernels this processor cannot run are skipped.
            if (!zq_resampler_fir_select(k)) continue;
            // Best of a few runs; the scalar reference is slow enough for one.
            const int runs = k == ZQ_FIR_KERNEL_SCALAR ? 1 : 3;
            double best = 1e30;
            int64_t written = 0;
            for (int i = 0; i < runs; ++i) best = std::min(best, convert_seconds(rate, in, out, &written));
            // A best run of 0.6 s prints 600 / 0.6 = 1000x real time.
            std::printf("  %6d Hz  %-6s  %8.3f s  %8.0fx real time  (%lld outputs)\n", rate, kernel_name(k), best,
                        kSeconds / best, static_cast<long long>(written));
        }
    }
    // Leaves the FIR selection on automatic once all kernels have been timed.
    zq_resampler_fir_select(ZQ_FIR_KERNEL_AUTO);
    return 0;
}
