// Converter creation, counts, call splitting, reset and allocation failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <vector>

#include "audio/resample/resampler.h"
#include "audio/resample/resampler_path.h"
#include "common/alloc.h"
#include "support/resampler_helpers.h"

using zqtest::make_resampler;
using zqtest::run_split;
using zqtest::test_signal;

namespace {

enum class Path { refused, down, doubling };

Path path_of(const zq_resampler_t *r)
{
    if (!r || !r->state) return Path::refused;
    return r->process == zq_resampler_double_process ? Path::doubling : Path::down;
}

struct RateCase {
    int32_t in_rate;
    Path path;
};

} // namespace

TEST(ResamplerInit, RatesChooseThePath)
{
    const RateCase cases[] = {
        {8000, Path::doubling}, {11025, Path::refused}, {12000, Path::refused}, {15999, Path::refused},
        {16000, Path::down},    {16020, Path::down},    {22050, Path::down},    {32000, Path::down},
        {44100, Path::down},    {48000, Path::down},    {96000, Path::down},    {192000, Path::down},
    };
    for (const RateCase &c : cases) {
        zq_resampler_t *r = nullptr;
        const zq_status_t st = zq_resampler_init(c.in_rate, 16000, 50, &r);
        EXPECT_EQ(st, c.path == Path::refused ? ZQ_STATUS_INVALID_ARGUMENT : ZQ_STATUS_SUCCESS) << c.in_rate;
        ASSERT_NE(r, nullptr) << "the converter is handed out whatever the result";
        EXPECT_EQ(path_of(r), c.path) << c.in_rate;
        zq_resampler_delete(r);
    }
}

TEST(ResamplerInit, RatioIsTheFloatQuotient)
{
    auto r = make_resampler(44100);
    EXPECT_EQ(r->state->ratio, 44100.0f / 16000.0f);
    EXPECT_FLOAT_EQ(r->state->ratio, 2.7562499f);
    EXPECT_EQ(r->state->half_taps, 50);
    EXPECT_EQ(r->state->last_index, -1);
}

TEST(ResamplerInit, RefusesWhatCannotWork)
{
    struct Case {
        int32_t in_rate, out_rate, half_taps;
        const char *why;
    };
    const Case cases[] = {
        {0, 16000, 50, "zero input rate"},
        {-8000, 16000, 50, "negative input rate"},
        {16000, 0, 50, "zero output rate"},
        {-32000, -16000, 50, "both rates negative (the quotient alone looks fine)"},
        {48000, 16000, 0, "no taps, down path"},
        {8000, 16000, 0, "no taps, doubling path"},
        {48000, 16000, -1, "negative half taps"},
        {31184000, 16000, 50, "2N + ceil(ratio) = 2049: a block could take no input"},
        {48000, 16000, 1023, "2N + 3 = 2049"},
        {INT32_MAX, 1, 50, "ratio past int32 array lengths"},
        {48000, 16000, INT32_MAX, "2N past int32, down path"},
        {8000, 16000, INT32_MAX, "2N past int32, doubling path"},
        {8000, 16000, (INT32_MAX - 2048) / 2 + 1, "history length past int32, doubling path"},
    };
    for (const Case &c : cases) {
        zq_resampler_t *r = nullptr;
        EXPECT_EQ(zq_resampler_init(c.in_rate, c.out_rate, c.half_taps, &r), ZQ_STATUS_INVALID_ARGUMENT) << c.why;
        ASSERT_NE(r, nullptr) << c.why;
        EXPECT_EQ(r->state, nullptr) << c.why;
        EXPECT_EQ(zq_resampler_process(r, nullptr, 10, nullptr), 0);
        EXPECT_EQ(zq_resampler_in_needed(r, 10), 0);
        EXPECT_EQ(zq_resampler_out_count(r, 10), 0);
        zq_resampler_delete(r);
    }
    EXPECT_EQ(zq_resampler_init(48000, 16000, 50, nullptr), ZQ_STATUS_INVALID_ARGUMENT);
}

// At the largest ratio a block still holds (2N + ceil(ratio) = 2048) every
// call makes progress and the counts match the integer ratio.
TEST(ResamplerInit, LargestAcceptedRatioMakesProgress)
{
    struct Case {
        int32_t in_rate, half_taps;
    };
    for (const Case c : {Case{31168000, 50}, Case{48000, 1022}}) {
        auto one = make_resampler(c.in_rate, 16000, c.half_taps);
        auto ones = make_resampler(c.in_rate, 16000, c.half_taps);
        const int64_t ratio = c.in_rate / 16000;
        const auto in = test_signal(3 * ratio + 5000);
        const auto a = run_split(one.get(), in);
        const auto b = run_split(ones.get(), in, 1);
        EXPECT_EQ(static_cast<int64_t>(a.size()), (static_cast<int64_t>(in.size()) - 1) / ratio + 1);
        EXPECT_EQ(a, b);
    }
}

TEST(ResamplerInit, DoublingAcceptsLongFilters)
{
    // The doubling path's blocks do not depend on N; a history longer than a
    // block still carries across blocks and calls.
    auto one = make_resampler(8000, 16000, 1500);
    auto split = make_resampler(8000, 16000, 1500);
    const auto in = test_signal(5000);
    const auto a = run_split(one.get(), in);
    EXPECT_EQ(a.size(), 2 * in.size());
    EXPECT_EQ(a, run_split(split.get(), in, 333));
}

TEST(ResamplerInit, EveryAllocationFailureIsReportedAndReleased)
{
    for (const int32_t rate : {44100, 8000}) {
        zq_mem_fail_at(0);
        zq_resampler_t *r = nullptr;
        ASSERT_EQ(zq_resampler_init(rate, 16000, 50, &r), ZQ_STATUS_SUCCESS);
        const int64_t count = zq_mem_count();
        zq_resampler_delete(r);
        ASSERT_GE(count, 2);
        for (int64_t n = 1; n <= count; ++n) {
            zq_mem_fail_at(n);
            r = reinterpret_cast<zq_resampler_t *>(uintptr_t{1});
            const zq_status_t st = zq_resampler_init(rate, 16000, 50, &r);
            zq_mem_fail_at(0);
            EXPECT_EQ(st, ZQ_STATUS_OUT_OF_MEMORY) << rate << " allocation " << n;
            if (n == 1) {
                EXPECT_EQ(r, nullptr);
            } else {
                ASSERT_NE(r, nullptr);
                EXPECT_EQ(r->state, nullptr);
            }
            zq_resampler_delete(r); // LeakSanitizer checks the rest
        }
    }
}

TEST(ResamplerInit, NullIsIgnored)
{
    zq_resampler_delete(nullptr);
    zq_resampler_state_destroy(nullptr);
    EXPECT_EQ(zq_resampler_process(nullptr, nullptr, 5, nullptr), 0);
    EXPECT_EQ(zq_resampler_in_needed(nullptr, 5), 0);
    EXPECT_EQ(zq_resampler_out_count(nullptr, 5), 0);
}

TEST(ResamplerTaps, GainAndCentre)
{
    struct Case {
        int32_t in_rate;
        float dc_gain;
        float centre;
    };
    const Case cases[] = {
        {22050, 1.0f, 16000.0f / 22050.0f},
        {44100, 1.0f, 16000.0f / 44100.0f},
        {48000, 1.0f, 1.0f / 3.0f},
        {8000, 2.0f, 1.0f},
    };
    for (const Case &c : cases) {
        auto r = make_resampler(c.in_rate);
        const float *taps = r->state->taps;
        float sum = 0.0f;
        for (int i = 0; i < 101; ++i) sum = sum + taps[i];
        EXPECT_NEAR(sum, c.dc_gain, 1e-5f) << c.in_rate;
        EXPECT_NEAR(taps[50], c.centre, 0.01f * c.centre) << c.in_rate;
        // The Blackman window brings both ends to (almost) nothing.
        EXPECT_LT(std::fabs(taps[0]), 1e-6f);
        EXPECT_LT(std::fabs(taps[100]), 1e-6f);
    }
}

TEST(ResamplerProcess, EqualRatesCopy)
{
    auto r = make_resampler(16000);
    const auto in = test_signal(3000);
    EXPECT_EQ(run_split(r.get(), in, 700), in);
    EXPECT_EQ(r->state->out_pos, 0) << "copying leaves the state as created";
    EXPECT_EQ(zq_resampler_in_needed(r.get(), 1234), 1234);
}

TEST(ResamplerProcess, CountOrZeroForNothing)
{
    for (const int32_t rate : {16000, 44100, 8000}) {
        auto r = make_resampler(rate);
        int16_t sample = 5;
        int16_t out[4] = {7, 7, 7, 7};
        EXPECT_EQ(zq_resampler_process(r.get(), &sample, 0, out), 0);
        EXPECT_EQ(zq_resampler_process(r.get(), &sample, -3, out), 0);
        EXPECT_EQ(out[0], 7);
    }
}

// Filtered sample j sees inputs j - 2N .. j, so the peak of the filter's
// response to an impulse at input p sits at filtered sample p + N.
TEST(ResamplerProcess, OutputLagsByHalfTheTaps)
{
    auto r = make_resampler(48000);
    std::vector<int16_t> in(600, 0);
    in[1] = 30000;
    const auto out = run_split(r.get(), in);
    ASSERT_EQ(out.size(), 200u); // positions 0, 3, ..., 597
    // At an integer ratio output k is filtered sample 3k; 3 * 17 = 1 + 50.
    const float *taps = r->state->taps;
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[17], static_cast<int16_t>(30000.0f * taps[50]));
    for (size_t k = 0; k < out.size(); ++k) {
        if (k != 17) {
            EXPECT_LT(std::abs(out[k]), out[17]);
        }
        const int t = static_cast<int>(3 * k) - 1;
        const int16_t expected = t >= 0 && t <= 100 ? static_cast<int16_t>(0.0f + 30000.0f * taps[t]) : 0;
        EXPECT_EQ(out[k], expected) << k;
    }
}

TEST(ResamplerProcess, DoublingLagsByHalfTheTapsOfTheOutput)
{
    auto r = make_resampler(8000);
    std::vector<int16_t> in(100, 0);
    in[0] = 20000;
    const auto out = run_split(r.get(), in);
    ASSERT_EQ(out.size(), 200u);
    // The stuffed stream holds the impulse at 0, so output j is its tap j.
    for (int j = 0; j < 200; ++j) {
        const int16_t expected = j <= 100 ? static_cast<int16_t>(0.0f + 20000.0f * r->state->taps[j]) : 0;
        EXPECT_EQ(out[j], expected) << j;
    }
    EXPECT_NEAR(out[50], 20000, 1);
}

TEST(ResamplerCounts, QuotedExamples)
{
    {
        // 2002 / 2000 * 1000 falls just below 1001 in double.
        auto r = make_resampler(32000);
        EXPECT_EQ(zq_resampler_out_count(r.get(), 2003), 1001);
        EXPECT_EQ(run_split(r.get(), test_signal(2003)).size(), 1002u);
    }
    {
        // ratio * 1000.0f rounds to 1001.25, slightly below 1000 * ratio.
        auto r = make_resampler(16020);
        EXPECT_EQ(zq_resampler_out_count(r.get(), 1603), 1601);
        EXPECT_EQ(run_split(r.get(), test_signal(1603)).size(), 1600u);
    }
    {
        auto r = make_resampler(48000);
        EXPECT_EQ(zq_resampler_in_needed(r.get(), 1), 1);
        EXPECT_EQ(zq_resampler_in_needed(r.get(), 2), 4); // the second output lies at position 3
    }
    {
        auto r = make_resampler(8000);
        EXPECT_EQ(zq_resampler_out_count(r.get(), 1500), 3000);
        EXPECT_EQ(zq_resampler_in_needed(r.get(), 3000), 1500);
        EXPECT_EQ(zq_resampler_in_needed(r.get(), 3001), 1501);
    }
}

TEST(ResamplerCounts, OutsideTheRangeTheyStayInInt32)
{
    auto down = make_resampler(48000);
    auto dbl = make_resampler(8000);
    for (zq_resampler_t *r : {down.get(), dbl.get()}) {
        EXPECT_EQ(zq_resampler_in_needed(r, 0), 0);
        EXPECT_EQ(zq_resampler_in_needed(r, -7), 0);
        EXPECT_EQ(zq_resampler_out_count(r, 0), 0);
        EXPECT_EQ(zq_resampler_out_count(r, INT32_MIN), 0);
    }
    EXPECT_EQ(zq_resampler_in_needed(down.get(), INT32_MAX), INT32_MAX);
    EXPECT_EQ(zq_resampler_out_count(down.get(), INT32_MAX), INT32_MAX / 3 + 1);
    // Exact past 2^24, where a float count would round; the saturated count
    // stays even, as outputs come in pairs.
    EXPECT_EQ(zq_resampler_out_count(dbl.get(), (1 << 24) + 3), (1 << 25) + 6);
    EXPECT_EQ(zq_resampler_in_needed(dbl.get(), (1 << 25) + 7), (1 << 24) + 4);
    EXPECT_EQ(zq_resampler_out_count(dbl.get(), 1 << 30), INT32_MAX - 1);
    EXPECT_EQ(zq_resampler_in_needed(dbl.get(), INT32_MAX), 1 << 30);
}

// Read the way the audio source reads: ask in_needed for the outputs still
// wanted (at most 1024 inputs a round) and convert that many. Every round
// must make progress and no round may write more than was wanted; given the
// full in_needed count a round writes exactly what was wanted.
TEST(ResamplerCounts, InNeededNeverLetsProcessOverrun)
{
    for (const int32_t rate : {16001, 16020, 22050, 44100, 48000, 48001, 96002, 192000}) {
        for (const int32_t out_rate : {16000, rate - 1, rate - 2}) {
            zq_resampler_t *raw = nullptr;
            if (zq_resampler_init(rate, out_rate, 50, &raw) != ZQ_STATUS_SUCCESS) {
                zq_resampler_delete(raw);
                continue;
            }
            zqtest::Resampler r(raw);
            std::vector<int16_t> block(1024, 100), out(2048);
            uint32_t lcg = 12345;
            for (int round = 0; round < 400; ++round) {
                lcg = lcg * 1664525u + 1013904223u;
                const int32_t want = 1 + static_cast<int32_t>((lcg >> 8) % 1500);
                const int32_t need = zq_resampler_in_needed(r.get(), want);
                ASSERT_GE(need, 1);
                const int32_t k = std::min(need, 1024);
                const int32_t m = zq_resampler_process(r.get(), block.data(), k, out.data());
                ASSERT_LE(m, want) << rate << " -> " << out_rate << " round " << round;
                if (k == need) {
                    ASSERT_EQ(m, want) << rate << " -> " << out_rate << " round " << round;
                }
            }
        }
    }
}

// The case that breaks a float-only availability test: an output whose
// position lies a hair past the last filtered sample in_needed asked for,
// while that position, taken ~1200 samples into a block and rounded to float,
// lands exactly on that sample. process must not emit it yet.
TEST(ResamplerCounts, OutputJustPastTheNeededInputsWaits)
{
    auto r = make_resampler(48001, 48000);
    const double ratio = r->state->ratio;
    ASSERT_GT(ratio - 1.0, 2e-5);
    int64_t p = 2000;
    for (;; ++p) { // fractional part of the position between ratio - 1 and half a float step at 1200
        const double pos = static_cast<double>(p) * ratio;
        const double frac = pos - std::floor(pos);
        if (frac > (ratio - 1.0) * 1.05 && frac < 5.8e-5) break;
    }
    const int16_t one = 1;
    int16_t out[2];
    while (r->state->out_pos < p - 1200) ASSERT_LE(zq_resampler_process(r.get(), &one, 1, out), 1);
    ASSERT_EQ(r->state->out_pos, p - 1200);

    const int32_t want = 1200; // outputs up to p - 1, not p
    const int32_t need = zq_resampler_in_needed(r.get(), want);
    ASSERT_LE(need, 1024 + 500);
    std::vector<int16_t> in(static_cast<size_t>(need), 1), buf(static_cast<size_t>(need) + 2);
    EXPECT_EQ(zq_resampler_process(r.get(), in.data(), need, buf.data()), want);
    EXPECT_EQ(zq_resampler_in_needed(r.get(), 1), 1);
}

TEST(ResamplerSplit, SameCountEverySplitAndSameSamplesAtIntegerRatios)
{
    const auto in = test_signal(20000);
    for (const int32_t rate : {8000, 32000, 48000, 96000, 22050, 44100, 16020}) {
        auto whole = make_resampler(rate);
        const auto ref = run_split(whole.get(), in);
        const bool exact = rate % 16000 == 0 || rate == 8000;
        for (const int32_t split : {1, 100, 1024}) {
            auto r = make_resampler(rate);
            const auto got = run_split(r.get(), in, split);
            ASSERT_EQ(got.size(), ref.size()) << rate << " split " << split;
            if (exact) {
                EXPECT_EQ(got, ref) << rate << " split " << split;
                continue;
            }
            // Elsewhere the position is rounded to float relative to the
            // block, and blocks fall differently: the weights move in their
            // last bits, which shifts a full-scale step by a unit or two.
            for (size_t i = 0; i < ref.size(); ++i)
                ASSERT_LE(std::abs(got[i] - ref[i]), 2) << rate << " split " << split << " at " << i;
        }
    }
}

TEST(ResamplerSplit, DoublingBlocksFollowEachOther)
{
    const auto in = test_signal(1500);
    auto one = make_resampler(8000);
    std::vector<int16_t> out(3000);
    ASSERT_EQ(zq_resampler_process(one.get(), in.data(), 1500, out.data()), 3000);

    auto two = make_resampler(8000);
    std::vector<int16_t> first(2048), second(952);
    ASSERT_EQ(zq_resampler_process(two.get(), in.data(), 1024, first.data()), 2048);
    ASSERT_EQ(zq_resampler_process(two.get(), in.data() + 1024, 476, second.data()), 952);
    first.insert(first.end(), second.begin(), second.end());
    EXPECT_EQ(out, first);
}

TEST(ResamplerReset, EqualsFresh)
{
    const auto warmup = test_signal(7777, 3);
    const auto in = test_signal(9000, 4);
    for (const int32_t rate : {8000, 22050, 44100, 48000}) {
        auto fresh = make_resampler(rate);
        const int32_t fresh_needed = zq_resampler_in_needed(fresh.get(), 1000);
        const int32_t fresh_count = zq_resampler_out_count(fresh.get(), 1000);
        const auto ref = run_split(fresh.get(), in, 1024);
        auto r = make_resampler(rate);
        run_split(r.get(), warmup, 555);
        r->reset(r->state);
        const zq_resampler_state_t &s = *r->state;
        EXPECT_EQ(s.pending, 0);
        EXPECT_EQ(s.out_pos, 0);
        EXPECT_EQ(s.in_base, 0);
        EXPECT_EQ(s.prev_sample, 0);
        EXPECT_EQ(s.last_index, rate == 8000 ? 0 : -1);
        EXPECT_EQ(zq_resampler_in_needed(r.get(), 1000), fresh_needed);
        EXPECT_EQ(zq_resampler_out_count(r.get(), 1000), fresh_count);
        EXPECT_EQ(run_split(r.get(), in, 1024), ref) << rate;
    }
}
