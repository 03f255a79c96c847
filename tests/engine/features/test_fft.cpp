// The 512-point real FFT against a double-precision DFT, its scaling, the
// vector butterflies against the scalar reference, and its failure path.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <vector>

#include "common/alloc.h"
#include "engine/features/cmvn.h"
#include "engine/features/feature_extractor.h"
#include "engine/features/fft_kernels.h"
#include "engine/features/log10.h"
#include "engine/features/mel.h"
#include "engine/network/network.h"

namespace {

// Uniform values in [-amplitude/2, amplitude/2) from the top 24 bits of a linear congruential
// step.
std::vector<float> random_frame(uint32_t seed, float amplitude)
{
    std::vector<float> frame(512);
    uint32_t state = seed;
    for (float &v : frame) {
        state = state * 1664525u + 1013904223u;
        v = amplitude * (static_cast<float>(state >> 8) / 16777216.0f - 0.5f);
    }
    return frame;
}

// Direct unscaled DFT in double precision for bins 0 to 256, O(N^2) but exact enough to serve as
// the reference.
std::vector<std::complex<double>> dft(const std::vector<float> &frame)
{
    const double pi = std::acos(-1.0);
    std::vector<std::complex<double>> out(257);
    for (int k = 0; k <= 256; ++k) {
        std::complex<double> sum = 0.0;
        for (int n = 0; n < 512; ++n) sum += static_cast<double>(frame[n]) * std::polar(1.0, -2.0 * pi * n * k / 512.0);
        out[k] = sum;
    }
    return out;
}

struct FftCase {
    const char *name;
    std::vector<float> frame;
};

// Noise at two very different scales, an off-origin impulse, DC, a pure tone and the Nyquist
// pattern, covering both edge bins and the relative tolerance.
std::vector<FftCase> fft_cases()
{
    std::vector<FftCase> cases;
    cases.push_back({"noise", random_frame(1, 2.0f)});
    cases.push_back({"loud noise", random_frame(7, 65536.0f)});
    std::vector<float> impulse(512, 0.0f);
    impulse[3] = 1.0f;
    cases.push_back({"impulse", impulse});
    std::vector<float> dc(512, 0.25f);
    cases.push_back({"dc", dc});
    std::vector<float> tone(512);
    for (int n = 0; n < 512; ++n) tone[n] = static_cast<float>(std::cos(2.0 * std::acos(-1.0) * 37.0 * n / 512.0));
    cases.push_back({"tone at bin 37", tone});
    std::vector<float> nyquist(512);
    for (int n = 0; n < 512; ++n) nyquist[n] = (n % 2) ? -1.0f : 1.0f;
    cases.push_back({"nyquist", nyquist});
    return cases;
}

TEST(Fft, MatchesDoublePrecisionDft)
{
    for (const auto &c : fft_cases()) {
        std::vector<float> spectrum(514, -1.0f);
        ASSERT_EQ(zq_fft_real_forward(nullptr, c.frame.data(), spectrum.data()), ZQ_STATUS_SUCCESS);
        const auto reference = dft(c.frame);
        double peak = 0.0;
        for (const auto &x : reference) peak = std::max(peak, std::abs(x));
        // The tolerance grows with the largest reference magnitude, divided by 256 like the
        // output, plus a tiny floor for all-zero bins.
        const double tolerance = 2e-6 * peak / 256.0 + 1e-9;
        for (int k = 0; k <= 256; ++k) {
            // Bins 0 and 256 come out as X/512 and every other bin as X/256.
            const double scale = (k == 0 || k == 256) ? 512.0 : 256.0;
            EXPECT_NEAR(spectrum[2 * k], reference[k].real() / scale, tolerance) << c.name << " bin " << k;
            EXPECT_NEAR(spectrum[2 * k + 1], reference[k].imag() / scale, tolerance) << c.name << " bin " << k;
        }
        // For real input the imaginary parts of bins 0 and 256 are exactly zero.
        EXPECT_EQ(spectrum[1], 0.0f) << c.name;
        EXPECT_EQ(spectrum[513], 0.0f) << c.name;
    }
}

TEST(Fft, ExactValuesOfSimpleFrames)
{
    // A constant frame: everything at bin 0, X[0]/512 = the constant.
    std::vector<float> dc(512, 0.25f);
    std::vector<float> spectrum(514);
    ASSERT_EQ(zq_fft_real_forward(nullptr, dc.data(), spectrum.data()), ZQ_STATUS_SUCCESS);
    // X[0] = 512 * 0.25 = 128, and 128/512 gives back the constant.
    EXPECT_EQ(spectrum[0], 0.25f);
    EXPECT_EQ(spectrum[512], 0.0f);
    // Alternating signs: everything at bin 256.
    std::vector<float> nyquist(512);
    for (int n = 0; n < 512; ++n) nyquist[n] = (n % 2) ? -1.0f : 1.0f;
    ASSERT_EQ(zq_fft_real_forward(nullptr, nyquist.data(), spectrum.data()), ZQ_STATUS_SUCCESS);
    EXPECT_EQ(spectrum[0], 0.0f);
    // X[256] = 512 for alternating signs, so the scaled bin is exactly 1.
    EXPECT_EQ(spectrum[512], 1.0f);
    // An impulse at 0: every bin 1..255 holds 1/256, bins 0 and 256 hold 1/512.
    std::vector<float> impulse(512, 0.0f);
    impulse[0] = 1.0f;
    ASSERT_EQ(zq_fft_real_forward(nullptr, impulse.data(), spectrum.data()), ZQ_STATUS_SUCCESS);
    // An impulse at 0 has X[k] = 1 for every k, so the edge bins hold 1/512 and the rest 1/256.
    EXPECT_EQ(spectrum[0], 1.0f / 512.0f);
    EXPECT_EQ(spectrum[512], 1.0f / 512.0f);
    for (int k = 1; k < 256; ++k) EXPECT_NEAR(spectrum[2 * k], 1.0f / 256.0f, 1e-9f) << k;
}

TEST(Fft, VectorStagesMatchScalarReferenceBitForBit)
{
    for (uint32_t seed = 1; seed <= 20; ++seed) {
        const auto input = random_frame(seed, seed * 1000.0f);
        // Both versions get identical copies and the same two half-frame pointers.
        std::vector<float> scalar(input), vector(input);
        zq_fft_stages_scalar(scalar.data(), scalar.data() + 256);
        zq_fft_stages(vector.data(), vector.data() + 256);
        // memcmp demands identical bits, not just closeness.
        EXPECT_EQ(std::memcmp(scalar.data(), vector.data(), 512 * sizeof(float)), 0) << seed;
    }
}

TEST(Fft, VectorSplitMatchesScalarReferenceBitForBit)
{
    for (uint32_t seed = 1; seed <= 20; ++seed) {
        const auto z = random_frame(seed, seed * 1000.0f);
        // Different fill values, so an entry left unwritten by either version makes memcmp fail.
        std::vector<float> scalar(514, 1.0f), vector(514, 2.0f);
        zq_fft_split_scalar(z.data(), z.data() + 256, scalar.data());
        zq_fft_split(z.data(), z.data() + 256, vector.data());
        EXPECT_EQ(std::memcmp(scalar.data(), vector.data(), 514 * sizeof(float)), 0) << seed;
    }
}

TEST(Fft, OutOfMemoryWritesNothing)
{
    const auto frame = random_frame(3, 1.0f);
    std::vector<float> spectrum(514, 42.0f);
    // Failing the first allocation must return out of memory and leave every 42 in place.
    zq_mem_fail_at(1);
    EXPECT_EQ(zq_fft_real_forward(nullptr, frame.data(), spectrum.data()), ZQ_STATUS_OUT_OF_MEMORY);
    zq_mem_fail_at(0);
    for (float v : spectrum) EXPECT_EQ(v, 42.0f);
}

} // namespace
