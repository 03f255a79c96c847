// The vector FIR kernels give exactly the scalar reference's samples, and so
// does a converter running on them.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "audio/resample/resampler.h"
#include "audio/resample/resampler_fir.h"
#include "support/resampler_helpers.h"

using zqtest::make_resampler;
using zqtest::run_split;
using zqtest::test_signal;

namespace {

// A 32-bit linear congruential generator whose modulo-2^32 step comes from unsigned wrap-around.
// It is seeded explicitly, so every run sees the same taps and samples and a failure can be
// reproduced.
struct Lcg {
    uint32_t state;
    uint32_t next() { return state = state * 1664525u + 1013904223u; }
    // Takes the top 16 bits of the new state. The cast wraps values 32768..65535 to negative, so
    // samples cover the whole int16 range.
    int16_t sample() { return static_cast<int16_t>(next() >> 16); }
    // The top 24 bits divided by 2^24 give a value in [0, 1) that a float holds exactly. Shifting
    // by 0.5 centres it on zero.
    float unit() { return static_cast<float>(next() >> 8) / 16777216.0f - 0.5f; } // [-0.5, 0.5)
};

// Holds only the vector kernels that zq_resampler_fir_supported accepts on the running processor,
// so it may be empty.
std::vector<zq_fir_kernel_t> vector_kernels()
{
    std::vector<zq_fir_kernel_t> kernels;
    for (const zq_fir_kernel_t k : {ZQ_FIR_KERNEL_SSE2, ZQ_FIR_KERNEL_AVX2})
        if (zq_resampler_fir_supported(k)) kernels.push_back(k);
    return kernels;
}

using fir_fn = void (*)(const int16_t *, int32_t, const float *, int32_t, float *, int16_t *);

// Without ZQ_RESAMPLER_FIR_X86, every kernel value maps to the scalar function.
fir_fn kernel_fn(zq_fir_kernel_t k)
{
#if defined(ZQ_RESAMPLER_FIR_X86)
    if (k == ZQ_FIR_KERNEL_SSE2) return zq_resampler_fir_sse2;
    if (k == ZQ_FIR_KERNEL_AVX2) return zq_resampler_fir_avx2;
#endif
    return zq_resampler_fir_scalar;
}

// Restores automatic kernel choice when a test ends.
struct KernelGuard {
    // The destructor also runs when an ASSERT leaves the test early, so a forced kernel never
    // carries over into later tests.
    ~KernelGuard() { zq_resampler_fir_select(ZQ_FIR_KERNEL_AUTO); }
};

} // namespace

TEST(ResamplerFir, SaturatingTruncation)
{
    struct Case {
        float v;
        int16_t want;
    };
    const Case cases[] = {
        {32767.0f, 32767},  {32766.99f, 32766}, {40000.0f, 32767},   {1e30f, 32767},
        {-32768.0f, -32768}, {-32767.5f, -32767}, {-40000.0f, -32768}, {-1.5f, -1},
        {1.99f, 1},         {-0.0f, 0},          {0.5f, 0},
    };
    for (const Case &c : cases) EXPECT_EQ(zq_sat16_trunc(c.v), c.want) << c.v;
}

TEST(ResamplerFir, VectorKernelsEqualScalar)
{
    const auto kernels = vector_kernels();
    if (kernels.empty()) GTEST_SKIP() << "no vector kernel on this processor";
    Lcg rng{42};
    // One tap, three taps, and 101 and 257 taps: none of these is a multiple of a vector width, so
    // partial tap groups are exercised.
    for (const int32_t n_taps : {1, 3, 101, 257}) {
        for (const float gain : {1.0f, 3.0f}) { // 3: sums past int16 to exercise saturation
            std::vector<float> taps(static_cast<size_t>(n_taps));
            // Each tap lies in [-0.5, 0.5)·gain·8/n_taps, so the total absolute tap weight stays
            // below 4·gain for any tap count.
            for (float &t : taps) t = rng.unit() * gain * 8.0f / static_cast<float>(n_taps);
            // These counts straddle multiples of 8, 16 and 32, so both the full vector loops and
            // their leftovers are compared.
            for (const int32_t count : {1, 7, 8, 15, 16, 31, 32, 33, 63, 100, 1948, 2048}) {
                // Each output reads n_taps consecutive history samples, so count outputs need
                // count + n_taps - 1 inputs. For example, 7 outputs with 3 taps need 9.
                const size_t total = static_cast<size_t>(count + n_taps - 1);
                std::vector<int16_t> history(total);
                for (size_t i = 0; i < total; ++i) {
                    // Stretches of full-scale values drive sums past the clamp.
                    history[i] = (i / 37) % 3 == 0 ? (rng.next() & 1 ? 32767 : -32768) : rng.sample();
                }
                std::vector<int16_t> want(static_cast<size_t>(count));
                // The scalar reference is given a null scratch pointer here, while the vector
                // kernels get a buffer.
                zq_resampler_fir_scalar(history.data(), count, taps.data(), n_taps, nullptr, want.data());
                for (const zq_fir_kernel_t k : kernels) {
                    std::vector<float> scratch(total);
                    // The 12345 prefill makes any output a kernel fails to write show up as a
                    // mismatch.
                    std::vector<int16_t> got(static_cast<size_t>(count), 12345);
                    kernel_fn(k)(history.data(), count, taps.data(), n_taps, scratch.data(), got.data());
                    // ASSERT stops at the first differing case instead of reporting the same fault
                    // for every later count.
                    ASSERT_EQ(got, want) << "kernel " << k << ", " << n_taps << " taps, count " << count;
                }
            }
        }
    }
}

TEST(ResamplerFir, SelectionSwitchesTheKernel)
{
    KernelGuard guard;
    ASSERT_TRUE(zq_resampler_fir_select(ZQ_FIR_KERNEL_SCALAR));
    EXPECT_EQ(zq_resampler_fir_active(), ZQ_FIR_KERNEL_SCALAR);
    ASSERT_TRUE(zq_resampler_fir_select(ZQ_FIR_KERNEL_AUTO));
    // AUTO is resolved to a concrete kernel, so the active kernel never reads back as AUTO.
    EXPECT_NE(zq_resampler_fir_active(), ZQ_FIR_KERNEL_AUTO);
    for (const zq_fir_kernel_t k : vector_kernels()) {
        ASSERT_TRUE(zq_resampler_fir_select(k));
        EXPECT_EQ(zq_resampler_fir_active(), k);
    }
}

// The scalar kernel gives the reference output for each rate. Each vector kernel then runs a new
// resampler over the same input, and its output must match that reference sample for sample.
TEST(ResamplerFir, ConverterOutputIsTheSameOnEveryKernel)
{
    KernelGuard guard;
    const auto in = test_signal(40000, 5);
    for (const int32_t rate : {8000, 22050, 44100, 48000}) {
        ASSERT_TRUE(zq_resampler_fir_select(ZQ_FIR_KERNEL_SCALAR));
        auto ref_r = make_resampler(rate);
        const auto ref = run_split(ref_r.get(), in, 1024);
        for (const zq_fir_kernel_t k : vector_kernels()) {
            ASSERT_TRUE(zq_resampler_fir_select(k));
            auto r = make_resampler(rate);
            EXPECT_EQ(run_split(r.get(), in, 1024), ref) << rate << " Hz, kernel " << k;
        }
    }
}
