/*
 * Tests two downmixers. zq_downmix_s16 turns interleaved 16-bit stereo pairs into mono by halving
 * each pair's sum, rounding toward zero, and it also works when the output overwrites the input.
 * zq_downmix_f32 takes left and right from two separate float arrays, adds them in float and then
 * halves the sum. Both leave the output untouched when the count is zero or negative.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <vector>

#include "audio/codecs/downmix.h"

namespace {

TEST(Downmix, S16HalvesThePairSumTowardZero)
{
    // Each row is one stereo pair and its expected mono sample. For example, -32768 and -32767 sum
    // to -65535, which halves toward zero to -32767, and 3 and 0 give 1.
    const struct {
        int16_t left, right, mono;
    } cases[] = {
        {3, 0, 1},         {-3, 0, -1},        {-1, 0, 0},           {0, -1, 0},
        {32767, 32767, 32767}, {-32768, -32768, -32768}, {-32768, 32767, 0}, {-32768, -32767, -32767},
        {100, -101, 0},    {5, 6, 5},          {-5, -6, -5},
    };
    std::vector<int16_t> interleaved;
    for (const auto &c : cases) {
        interleaved.push_back(c.left);
        interleaved.push_back(c.right);
    }
    // The mono output has one slot per pair, so the interleaved input is twice as long.
    std::vector<int16_t> mono(std::size(cases));
    zq_downmix_s16(mono.data(), interleaved.data(), static_cast<int32_t>(mono.size()));
    for (size_t i = 0; i < mono.size(); ++i) EXPECT_EQ(mono[i], cases[i].mono) << cases[i].left << "," << cases[i].right;

    // In place: the writes trail the reads.
    zq_downmix_s16(interleaved.data(), interleaved.data(), static_cast<int32_t>(mono.size()));
    // After the in-place call, only the first n slots hold mono samples, and they must match the
    // separate-buffer result.
    EXPECT_EQ(std::vector<int16_t>(interleaved.begin(), interleaved.begin() + static_cast<long>(mono.size())), mono);
}

TEST(Downmix, S16LongRunMatchesTheScalarRule)
{
    // Long enough for any vectorised loop and its tail.
    std::vector<int16_t> src(2 * 1027);
    uint32_t state = 12345;
    for (int16_t &s : src) {
        // One step of a linear congruential generator. The high 16 bits are kept because the low
        // bits of such a generator repeat with short periods.
        state = state * 1664525u + 1013904223u;
        s = static_cast<int16_t>(state >> 16);
    }
    std::vector<int16_t> dst(1027);
    zq_downmix_s16(dst.data(), src.data(), 1027);
    // Both int16_t operands are promoted to int, so the sum cannot overflow, and integer division
    // truncates toward zero as the rule requires.
    for (int i = 0; i < 1027; ++i) ASSERT_EQ(dst[i], static_cast<int16_t>((src[2 * i] + src[2 * i + 1]) / 2)) << i;
}

TEST(Downmix, NonPositiveCountsWriteNothing)
{
    const int16_t src[2] = {100, 100};
    int16_t dst[1] = {7};
    zq_downmix_s16(dst, src, 0);
    // The count is signed, so a negative value must be treated like zero.
    zq_downmix_s16(dst, src, -3);
    EXPECT_EQ(dst[0], 7);
    const float a[1] = {1.0f}, b[1] = {1.0f};
    float out[1] = {7.0f};
    zq_downmix_f32(out, a, b, 0);
    zq_downmix_f32(out, a, b, -1);
    EXPECT_EQ(out[0], 7.0f);
}

TEST(Downmix, F32RoundsTheSumThenHalves)
{
    const float a[] = {1.0f, 0.25f, -3.0f, FLT_MAX, 1e-45f};
    const float b[] = {2.0f, -0.25f, 2.0f, FLT_MAX, 0.0f};
    float out[5];
    zq_downmix_f32(out, a, b, 5);
    EXPECT_EQ(out[0], 1.5f);
    EXPECT_EQ(out[1], 0.0f);
    EXPECT_EQ(out[2], -0.5f);
    // The sum overflows before it is halved (halving first would give FLT_MAX).
    EXPECT_TRUE(std::isinf(out[3]) && out[3] > 0);
    // The smallest subnormal halves to zero (ties to even).
    EXPECT_EQ(out[4], 0.0f);
}

} // namespace
