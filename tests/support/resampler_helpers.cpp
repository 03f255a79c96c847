/*
 * Helpers for the resampler tests. They create an owned resampler, generate reproducible tone and
 * noise inputs, feed an input through zq_resampler_process in chunks of a chosen size while
 * gathering the output, and measure a tone's amplitude with a Goertzel filter.
 */
#include "support/resampler_helpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace zqtest {

Resampler make_resampler(int32_t in_rate, int32_t out_rate, int32_t half_taps)
{
    zq_resampler_t *r = nullptr;
    const zq_status_t st = zq_resampler_init(in_rate, out_rate, half_taps, &r);
    EXPECT_EQ(st, ZQ_STATUS_SUCCESS) << in_rate << " -> " << out_rate << ", N = " << half_taps;
    // On failure, whatever init left in r is released before an empty handle is returned, so
    // callers see a null Resampler.
    if (st != ZQ_STATUS_SUCCESS) {
        zq_resampler_delete(r);
        return nullptr;
    }
    return Resampler(r);
}

std::vector<int16_t> sine(double freq, int32_t rate, double amplitude, int64_t n)
{
    std::vector<int16_t> x(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i)
        x[i] = static_cast<int16_t>(std::lround(amplitude * std::sin(2.0 * M_PI * freq * i / rate)));
    return x;
}

std::vector<int16_t> test_signal(int64_t n, uint32_t seed)
{
    std::vector<int16_t> x(static_cast<size_t>(n));
    uint32_t state = seed;
    for (int64_t i = 0; i < n; ++i) {
        // A linear congruential step, so the same seed always gives the same noise.
        state = state * 1664525u + 1013904223u;
        // The top 16 bits of state, divided by 65536, give a value in [0, 1); subtracting 0.5
        // moves it to [-0.5, 0.5).
        const double noise = static_cast<double>(state >> 16) / 65536.0 - 0.5;
        // The sine amplitudes plus the ±3000 noise add up to at most 32000, so the clamp only
        // guards the int16 cast.
        const double v = 14000.0 * std::sin(0.031 * i) + 9000.0 * std::sin(0.57 * i) +
                         6000.0 * std::sin(2.9 * i) + 6000.0 * noise;
        x[i] = static_cast<int16_t>(std::clamp(v, -32768.0, 32767.0));
    }
    return x;
}

std::vector<int16_t> run_split(zq_resampler_t *r, const std::vector<int16_t> &in, int32_t split)
{
    const int64_t n = static_cast<int64_t>(in.size());
    // A split of 0 or less means one call for the whole input; the floor of 1 keeps the step
    // positive.
    const int64_t step = split > 0 ? split : std::max<int64_t>(n, 1);
    // Either path writes at most 2 outputs per input, plus one on the down
    // path's first call.
    std::vector<int16_t> out(static_cast<size_t>(2 * n + 2));
    int64_t written = 0;
    for (int64_t i = 0; i < n; i += step) {
        // The last chunk takes what is left: n = 10 with split 4 gives calls of 4, 4 and 2.
        const int32_t k = static_cast<int32_t>(std::min(step, n - i));
        // Each call returns how many samples it wrote, so the next call writes right after them.
        written += zq_resampler_process(r, in.data() + i, k, out.data() + written);
    }
    out.resize(static_cast<size_t>(written));
    return out;
}

double tone_amplitude(const int16_t *x, int64_t n, double freq, int32_t rate)
{
    const double w = 2.0 * M_PI * freq / rate;
    const double coeff = 2.0 * std::cos(w);
    double s1 = 0.0, s2 = 0.0;
    for (int64_t i = 0; i < n; ++i) {
        const double s0 = x[i] + coeff * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    // Squared magnitude of the DFT bin at freq, taken from the last two filter states.
    const double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
    // A sine of amplitude A at freq gives a magnitude of about A·n/2, so the result is scaled back
    // to A; the max with 0 keeps rounding error out of sqrt.
    return 2.0 * std::sqrt(std::max(power, 0.0)) / static_cast<double>(n);
}

} // namespace zqtest
