// The 40 triangular mel bands over the power spectrum.
#include <gtest/gtest.h>

#include <vector>

#include "engine/features/cmvn.h"
#include "engine/features/feature_extractor.h"
#include "engine/features/feature_tables.h"
#include "engine/features/log10.h"
#include "engine/features/mel.h"
#include "engine/network/network.h"

namespace {

std::vector<float> bands_of(const std::vector<float> &power)
{
    std::vector<float> bands(40, -1.0f);
    zq_mel_band_energies(power.data(), bands.data());
    return bands;
}

std::vector<float> impulse_at(int bin, float value = 1.0f)
{
    std::vector<float> power(257, 0.0f);
    power[bin] = value;
    return power;
}

TEST(Mel, DcBinReachesNoBand)
{
    for (float b : bands_of(impulse_at(0, 1e30f))) EXPECT_EQ(b, 0.0f);
}

TEST(Mel, LastBinReachesOnlyTheLastBand)
{
    const auto bands = bands_of(impulse_at(256));
    for (int i = 0; i < 39; ++i) EXPECT_EQ(bands[i], 0.0f) << i;
    EXPECT_NEAR(bands[39], 1.0 / 17.0, 1e-5);
    EXPECT_GT(bands[39], 0.0f);
}

// Every weight is non-negative, every bin from 1 to 256 reaches at least one
// band, and each weight is within float rounding of the exact triangle.
TEST(Mel, WeightsFollowTheTriangles)
{
    for (int bin = 1; bin <= 256; ++bin) {
        const auto bands = bands_of(impulse_at(bin));
        float total = 0.0f;
        for (int i = 0; i < 40; ++i) {
            const int l = zq_mel_edges[i], c = zq_mel_edges[i + 1], r = zq_mel_edges[i + 2];
            double exact = 0.0;
            if (bin >= l && bin < c) exact = static_cast<double>(bin - l) / (c - l);
            if (bin >= c && bin < r) exact = 1.0 - static_cast<double>(bin - c) / (r - c);
            EXPECT_GE(bands[i], 0.0f) << "bin " << bin << " band " << i;
            EXPECT_NEAR(bands[i], exact, 2e-6) << "bin " << bin << " band " << i;
            total += bands[i];
        }
        EXPECT_GT(total, 0.0f) << bin;
    }
}

// The falling side starts from the weight that repeated addition reached:
// three additions of 0.3333333 are not 1.
TEST(Mel, FallingSideStartsWhereTheRiseEnded)
{
    // Band 8 rises over bins 14..16 by 0.3333333 and peaks at bin 17.
    ASSERT_EQ(zq_mel_edges[8], 14);
    ASSERT_EQ(zq_mel_edges[9], 17);
    const float third = zq_mel_rise_slopes[8];
    const float peak = (third + third) + third;
    EXPECT_NE(peak, 1.0f);
    EXPECT_EQ(bands_of(impulse_at(17))[8], peak);
}

} // namespace
