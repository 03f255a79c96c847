// The constant tables of the feature front end hold the 7-decimal values of
// their formulas, stored as float32, and the integer tables their exact rules.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "engine/features/feature_tables.h"

namespace {

// One table entry with its expected value; table is only the name printed on failure.
struct FloatEntry {
    const char *table;
    const float *values;
    int index;
    float expected; // the decimal literal, rounded once to float32 by the compiler
};

TEST(FeatureTables, TellingFloatEntries)
{
    // Hann index 128 is 0.501537 rather than 0.5 because the period is 511, which puts the
    // midpoint at 255.5; sine 128 and 256 are the quarter and half turns; each rise and fall slope
    // is the reciprocal of an edge gap, for example edges 0, 1, 3 give 1 and 0.5.
    const FloatEntry cases[] = {
        {"hann", zq_hann_table, 0, 0.0f},
        {"hann", zq_hann_table, 1, 0.0000378f},
        {"hann", zq_hann_table, 2, 0.0001512f},
        {"hann", zq_hann_table, 64, 0.1469904f},
        {"hann", zq_hann_table, 128, 0.501537f},
        {"hann", zq_hann_table, 192, 0.8551798f},
        {"hann", zq_hann_table, 255, 0.9999906f},
        {"sine", zq_fft_sine_table, 0, 0.0f},
        {"sine", zq_fft_sine_table, 1, 0.0122715f},
        {"sine", zq_fft_sine_table, 2, 0.0245412f},
        {"sine", zq_fft_sine_table, 64, 0.7071068f},
        {"sine", zq_fft_sine_table, 192, 0.7071068f},
        {"sine", zq_fft_sine_table, 128, 1.0f},
        {"sine", zq_fft_sine_table, 256, 0.0f},
        {"sine", zq_fft_sine_table, 383, -0.9999247f},
        {"rise", zq_mel_rise_slopes, 0, 1.0f},
        {"rise", zq_mel_rise_slopes, 1, 0.5f},
        {"rise", zq_mel_rise_slopes, 2, 0.5f},
        {"rise", zq_mel_rise_slopes, 3, 1.0f},
        {"rise", zq_mel_rise_slopes, 4, 0.5f},
        {"rise", zq_mel_rise_slopes, 8, 0.3333333f},
        {"fall", zq_mel_fall_slopes, 0, 0.5f},
        {"fall", zq_mel_fall_slopes, 1, 0.5f},
        {"fall", zq_mel_fall_slopes, 2, 1.0f},
        {"fall", zq_mel_fall_slopes, 3, 0.5f},
        {"fall", zq_mel_fall_slopes, 39, 0.0588235f},
    };
    // Exact equality holds because both sides are the same decimal rounded once to float32.
    for (const auto &c : cases)
        EXPECT_EQ(c.values[c.index], c.expected) << c.table << "[" << c.index << "]";
    // 0.3333333 is not the float32 nearest to 1/3.
    EXPECT_NE(zq_mel_rise_slopes[8], 1.0f / 3.0f);
}

// Every float entry is the formula's value to within the 7-decimal rounding
// plus one float32 step, and the window differs in 161 places from the
// float32 nearest to the exact value.
TEST(FeatureTables, FloatTablesFollowTheirFormulas)
{
    const double pi = std::acos(-1.0);
    int window_differs = 0;
    for (int n = 0; n < 256; ++n) {
        // A period of 511 makes the 512-point window symmetric, so n and 511 - n share a value and
        // 256 entries suffice.
        const double exact = 0.5 - 0.5 * std::cos(2.0 * pi * n / 511.0);
        EXPECT_NEAR(zq_hann_table[n], exact, 5.0e-8 + 6.0e-8 * exact) << n;
        EXPECT_EQ(static_cast<float>(std::round(exact * 1e7) / 1e7), zq_hann_table[n]) << n;
        // Counts the entries where rounding to 7 decimals first changes the float32; fixing the
        // count at 161 exposes any table made with different rounding.
        if (static_cast<float>(exact) != zq_hann_table[n]) ++window_differs;
    }
    EXPECT_EQ(window_differs, 161);
    // 384 entries cover sine indices up to 255 and, through the +128 offset, cosine indices up to
    // 383.
    for (int j = 0; j < 384; ++j) {
        const double exact = std::sin(2.0 * pi * j / 512.0);
        EXPECT_EQ(static_cast<float>(std::round(exact * 1e7) / 1e7), zq_fft_sine_table[j]) << j;
    }
    for (int i = 0; i < 40; ++i) {
        // Reciprocals of the rising and falling widths in bins, rounded to 7 decimals as the table
        // stores them.
        const double rise = 1.0 / (zq_mel_edges[i + 1] - zq_mel_edges[i]);
        const double fall = 1.0 / (zq_mel_edges[i + 2] - zq_mel_edges[i + 1]);
        EXPECT_EQ(static_cast<float>(std::round(rise * 1e7) / 1e7), zq_mel_rise_slopes[i]) << i;
        EXPECT_EQ(static_cast<float>(std::round(fall * 1e7) / 1e7), zq_mel_fall_slopes[i]) << i;
    }
}

TEST(FeatureTables, MelEdges)
{
    // 42 edges for 40 bands, since band i uses edges i, i+1 and i+2; the final 257 lets loops that
    // stop before an edge still reach bin 256.
    const int16_t expected[42] = {0,   1,   3,   5,   6,   8,   10,  12,  14,  17,  19,  22,  25,  28,
                                  31,  34,  38,  41,  45,  50,  54,  59,  64,  70,  76,  82,  89,  96,
                                  103, 111, 120, 129, 138, 148, 159, 171, 183, 196, 210, 225, 240, 257};
    for (int i = 0; i < 42; ++i) EXPECT_EQ(zq_mel_edges[i], expected[i]) << i;
}

TEST(FeatureTables, BitReversal)
{
    // Each offset is twice the 8-bit bit reversal of s; s = 1 reverses to 128, giving 256.
    const int16_t first[] = {0, 256, 128, 384, 64, 320, 192, 448, 32, 288};
    for (int s = 0; s < 10; ++s) EXPECT_EQ(zq_fft_bitrev_table[s], first[s]) << s;
    const int16_t last[] = {126, 382, 254, 510};
    for (int s = 0; s < 4; ++s) EXPECT_EQ(zq_fft_bitrev_table[252 + s], last[s]) << s;
    // A permutation of the even offsets 0..510 that is its own inverse.
    bool seen[256] = {};
    for (int s = 0; s < 256; ++s) {
        // Half the offset is the complex slot, which must come up only once and map back to s.
        const int slot = zq_fft_bitrev_table[s] / 2;
        ASSERT_EQ(zq_fft_bitrev_table[s] % 2, 0);
        EXPECT_FALSE(seen[slot]);
        seen[slot] = true;
        EXPECT_EQ(zq_fft_bitrev_table[slot], 2 * s);
    }
}

TEST(FeatureTables, Log10Table)
{
    // Entry i is 1024 * log10((i + 512) / 2048), rounded; entry 0 is 1024 * log10(0.25), about
    // -616.5, and entry 512 is -308.
    const int16_t first[] = {-617, -616, -615, -614, -613};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(zq_log10_table[i], first[i]) << i;
    const int16_t last[] = {-311, -310, -310, -310, -309, -309, -308};
    for (int i = 0; i < 7; ++i) EXPECT_EQ(zq_log10_table[506 + i], last[i]) << i;
    for (int k = 512; k <= 1024; ++k)
        EXPECT_EQ(zq_log10_table[k - 512], std::lround(1024.0 * std::log10(k / 2048.0))) << k;
}

} // namespace
