// Helpers for the converter tests: an owning handle, deterministic test
// signals, and running a converter over an input split into calls.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "audio/resample/resampler.h"

namespace zqtest {

struct ResamplerDeleter {
    void operator()(zq_resampler_t *r) const { zq_resampler_delete(r); }
};
using Resampler = std::unique_ptr<zq_resampler_t, ResamplerDeleter>;

// Creates a converter to 16000 Hz (or out_rate) that must succeed.
Resampler make_resampler(int32_t in_rate, int32_t out_rate = 16000, int32_t half_taps = 50);

// A sine of `freq` Hz at `rate` Hz, rounded to int16.
std::vector<int16_t> sine(double freq, int32_t rate, double amplitude, int64_t n);

// Speech-like test signal: three sines plus uniform noise from a fixed seed,
// peaking near full scale so the filter's saturation is exercised too.
std::vector<int16_t> test_signal(int64_t n, uint32_t seed = 1);

// Converts `in` through calls of at most `split` inputs (0: one call) and
// returns every output in order.
std::vector<int16_t> run_split(zq_resampler_t *r, const std::vector<int16_t> &in, int32_t split = 0);

// Magnitude of `x` at `freq` Hz (Goertzel), as the amplitude of a sine.
double tone_amplitude(const int16_t *x, int64_t n, double freq, int32_t rate);

} // namespace zqtest
