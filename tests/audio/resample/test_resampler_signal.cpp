// What the converter does to real signals: tones keep their frequency and
// amplitude, what the output rate cannot hold is filtered out, and the output
// is reproducible to the bit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "audio/resample/resampler.h"
#include "support/resampler_helpers.h"

using zqtest::make_resampler;
using zqtest::run_split;
using zqtest::sine;
using zqtest::test_signal;
using zqtest::tone_amplitude;

namespace {

// Frequency from the count of upward zero crossings.
double crossing_frequency(const std::vector<int16_t> &x, size_t from, int32_t rate)
{
    int64_t first = -1, last = -1, crossings = 0;
    for (size_t i = from + 1; i < x.size(); ++i) {
        if (x[i - 1] < 0 && x[i] >= 0) {
            if (first < 0) first = static_cast<int64_t>(i);
            last = static_cast<int64_t>(i);
            ++crossings;
        }
    }
    if (crossings < 2) return 0.0;
    return static_cast<double>(crossings - 1) * rate / static_cast<double>(last - first);
}

uint64_t fnv1a(const std::vector<int16_t> &x)
{
    uint64_t h = 1469598103934665603ull;
    for (const int16_t v : x) {
        const auto u = static_cast<uint16_t>(v);
        h = (h ^ (u & 0xFF)) * 1099511628211ull;
        h = (h ^ (u >> 8)) * 1099511628211ull;
    }
    return h;
}

} // namespace

// Linear interpolation between input-rate samples passes a tone at f with the
// gain sinc^2(f / rate); integer ratios and the doubling path interpolate
// nothing. The filter itself is flat well below 8 kHz.
TEST(ResamplerSignal, ToneKeepsFrequencyAndAmplitude)
{
    for (const int32_t rate : {8000, 22050, 32000, 44100, 48000}) {
        for (const double freq : {440.0, 1000.0, 3000.0}) {
            auto r = make_resampler(rate);
            const auto out = run_split(r.get(), sine(freq, rate, 10000.0, rate), 1024);
            ASSERT_NEAR(static_cast<double>(out.size()), 16000.0, 1.0);
            const size_t settle = 200; // the filter's transient
            EXPECT_NEAR(crossing_frequency(out, settle, 16000), freq, freq * 0.002) << rate << " Hz, " << freq;
            const bool interpolates = rate % 16000 != 0 && rate != 8000;
            const double u = M_PI * freq / rate;
            const double gain = interpolates ? std::pow(std::sin(u) / u, 2.0) : 1.0;
            const double amp = tone_amplitude(out.data() + settle, static_cast<int64_t>(out.size() - settle), freq,
                                              16000);
            EXPECT_NEAR(amp, 10000.0 * gain, 100.0) << rate << " Hz, " << freq;
        }
    }
}

TEST(ResamplerSignal, WhatTheOutputRateCannotHoldIsRemoved)
{
    struct Case {
        int32_t rate;
        double freq;      // input tone
        double look_at;   // where it would land in the output
    };
    const Case cases[] = {
        {48000, 12000.0, 4000.0},  // would alias from 12 kHz to 4 kHz
        {44100, 13000.0, 3000.0},  // 16000 - 13000
        {8000, 1000.0, 7000.0},    // the image that zero stuffing creates
    };
    for (const Case &c : cases) {
        auto r = make_resampler(c.rate);
        const auto out = run_split(r.get(), sine(c.freq, c.rate, 10000.0, c.rate), 1024);
        const size_t settle = 200;
        const double amp = tone_amplitude(out.data() + settle, static_cast<int64_t>(out.size() - settle),
                                          c.look_at, 16000);
        EXPECT_LT(amp, 100.0) << c.rate << " Hz, tone " << c.freq;
    }
}

TEST(ResamplerSignal, ReproducibleToTheBit)
{
    const auto in = test_signal(48000, 9);
    for (const int32_t rate : {8000, 44100, 48000}) {
        auto a = make_resampler(rate);
        auto b = make_resampler(rate);
        EXPECT_EQ(run_split(a.get(), in, 1024), run_split(b.get(), in, 1024)) << rate;
    }
}

#if defined(__x86_64__) || defined(_M_X64)
// x86-64 rounds every float operation on its own, so these hashes hold on
// every x86-64 build; they pin the tap design, the filter and the
// interpolation down to the last bit.
TEST(ResamplerSignal, KnownOutputOnX86)
{
    const auto in = test_signal(48000, 9);
    struct Case {
        int32_t rate;
        size_t count;
        uint64_t hash;
    };
    const Case cases[] = {
        {8000, 96000, 0x786257393f90bf92ull},
        {44100, 17415, 0x6e8a7e2d09d26c0full},
        {48000, 16000, 0x7c04db502aee1cf3ull},
    };
    for (const Case &c : cases) {
        auto r = make_resampler(c.rate);
        const auto out = run_split(r.get(), in, 1024);
        EXPECT_EQ(out.size(), c.count) << c.rate;
        EXPECT_EQ(fnv1a(out), c.hash) << c.rate << std::hex << " got 0x" << fnv1a(out);
    }
}
#endif
