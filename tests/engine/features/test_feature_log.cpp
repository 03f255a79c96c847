// Band energy to Q10 log feature: the integer energy and the fixed-point
// base-10 logarithm.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "engine/features/cmvn.h"
#include "engine/features/feature_extractor.h"
#include "engine/features/log10.h"
#include "engine/features/mel.h"
#include "engine/network/network.h"

namespace {

TEST(FeatureLog, Log10Values)
{
    const struct {
        int64_t energy;
        int16_t expected;
    } cases[] = {
        {int64_t{1} << 61, -617},         // already in [2^61, 2^62): no doubling
        {(int64_t{1} << 62) - 1, -308},   // rounds up to table entry 1024
        {int64_t{1} << 62, -309},         // halved once
        {(int64_t{1} << 30) - 1, -10164}, // 32 doublings, then rounds up
        {int64_t{1} << 30, -10165},       // 31 doublings
        {1, -19405},                      // the smallest energy
        {INT64_MAX, 0},                   // the largest energy
        {3, -18916},                      // 60 doublings to 1.5 * 2^61: T[256] = -436
    };
    for (const auto &c : cases) EXPECT_EQ(zq_log10_q10(c.energy), c.expected) << c.energy;
}

// Every result stays within the rounding of the table plus the 0.25 per
// doubling that the correction of 308 leaves out.
TEST(FeatureLog, Log10TracksTheTrueLogarithm)
{
    for (int shift = 0; shift < 63; ++shift) {
        for (const int64_t low : {int64_t{0}, int64_t{12345}, int64_t{987654321}}) {
            const int64_t energy = (int64_t{1} << shift) | (low & ((int64_t{1} << shift) - 1));
            const double exact = 1024.0 * std::log10(static_cast<double>(energy) / 0x1p63);
            const int doublings = 61 - shift;
            EXPECT_NEAR(zq_log10_q10(energy), exact, 1.5 + 0.25 * std::abs(doublings)) << energy;
        }
    }
}

TEST(FeatureLog, NonPositiveEnergyIsSilence)
{
    EXPECT_EQ(zq_log10_q10(0), -32768);
    EXPECT_EQ(zq_log10_q10(-5), -32768);
    EXPECT_EQ(zq_log10_q10(INT64_MIN), -32768);
}

TEST(FeatureLog, BandEnergyToFeature)
{
    const struct {
        float energy;
        int16_t expected;
    } cases[] = {
        {0.0f, -32768},                     // silence
        {0x1p-34f, -32768},                 // scaled energy 0.5 truncates to 0
        {std::nextafter(0x1p-33f, 0.0f), -32768},
        {0x1p-33f, -19405},                 // scaled energy exactly 1
        {0x1.8p-33f, -19405},               // 1.5 truncates to 1
        {0x1p-3f, -10165},                  // E = 2^30
        {std::nextafter(0x1p30f, 0.0f), 0}, // just below the saturation bound
        {0x1p30f, 0},                       // 2^63 saturates to 2^63 - 1
        {1e30f, 0},
        {std::numeric_limits<float>::infinity(), 0},
        {-1.0f, -32768},
        {std::numeric_limits<float>::quiet_NaN(), -32768},
    };
    for (const auto &c : cases) EXPECT_EQ(zq_band_feature_q10(c.energy), c.expected) << c.energy;
}

} // namespace
