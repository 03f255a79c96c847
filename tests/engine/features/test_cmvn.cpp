// Per-dimension normalisation (CMVN) of Q10 features.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "engine/features/cmvn.h"
#include "engine/features/feature_extractor.h"
#include "engine/features/log10.h"
#include "engine/features/mel.h"
#include "engine/network/network.h"

namespace {

// Each case pins out = ((x - mean) * scale) >> 10, floored and then clamped to the int16 range;
// for example, 100, 50 and 2048 give 50 * 2048 = 102400, and 102400 >> 10 = 100.
TEST(Cmvn, RoundingAndSaturation)
{
    const struct {
        int16_t x, mean, scale, expected;
    } cases[] = {
        {0, 1, 1, -1},                 // -1 >> 10 rounds toward minus infinity
        {1023, 0, 1, 0},
        {1024, 0, 1, 1},
        {-1024, 0, 1, -1},
        {-1025, 0, 1, -2},
        {100, 50, 2048, 100},
        {32767, 0, 1024, 32767},       // 32767 * 1024
        {32767, 0, 1025, 32767},       // above it: saturates
        {-32768, 0, 1024, -32768},     // exactly -2^25
        {-32768, 1, 1024, -32768},     // below -2^25: saturates
        {32767, -32768, 32767, 32767}, // the largest products
        {-32768, 32767, 32767, -32768},
        {-32768, 32767, -32768, 32767},
        {500, 500, -32768, 0},
    };
    for (const auto &c : cases) {
        int16_t mean[1] = {c.mean}, scale[1] = {c.scale};
        const zq_cmvn_t cmvn{1, mean, scale};
        // 12345 matches no expected value, so an output the call never writes shows up as a
        // failure.
        int16_t out = 12345;
        zq_cmvn_apply(&cmvn, &c.x, &out, 1);
        EXPECT_EQ(out, c.expected) << c.x << " " << c.mean << " " << c.scale;
    }
}

// The third column floors a negative product: (7 - 0) * -512 = -3584, and -3584 >> 10 = -4, not
// -3.
TEST(Cmvn, RowsUsePerDimensionValuesAndMayWorkInPlace)
{
    int16_t mean[3] = {10, -20, 0};
    int16_t scale[3] = {1024, 2048, -512};
    const zq_cmvn_t cmvn{3, mean, scale};
    std::vector<int16_t> data = {10, 0, 7, 11, -20, -8};
    // Input and output share one buffer, so each element must be read before it is overwritten.
    zq_cmvn_apply(&cmvn, data.data(), data.data(), 2);
    EXPECT_EQ(data, (std::vector<int16_t>{0, 40, -4, 1, 0, 4}));
}

// Zero rows, a negative row count and a zero-width block must all leave the data exactly as given.
TEST(Cmvn, EmptyInputsChangeNothing)
{
    int16_t mean[1] = {5}, scale[1] = {1024};
    std::vector<int16_t> data = {1, 2, 3};
    const zq_cmvn_t no_rows_cmvn{1, mean, scale};
    zq_cmvn_apply(&no_rows_cmvn, data.data(), data.data(), 0);
    zq_cmvn_apply(&no_rows_cmvn, data.data(), data.data(), -3);
    const zq_cmvn_t no_dim{0, mean, scale};
    zq_cmvn_apply(&no_dim, data.data(), data.data(), 3);
    EXPECT_EQ(data, (std::vector<int16_t>{1, 2, 3}));
}

// The fixture owns the mean and scale arrays, the block points into them, and weights and network
// link to that block, so zq_network_normalize can find it.
struct NetworkFixture {
    std::vector<int16_t> mean, scale;
    zq_cmvn_t cmvn{};
    zq_network_weights_t weights{};
    zq_network_t network{};

    explicit NetworkFixture(int32_t dim) : mean(dim), scale(dim)
    {
        for (int32_t i = 0; i < dim; ++i) {
            mean[i] = static_cast<int16_t>(-1000 + 37 * i);
            scale[i] = static_cast<int16_t>(512 + 100 * i);
        }
        cmvn = {dim, mean.data(), scale.data()};
        weights.cmvn = &cmvn;
        network.weights = &weights;
    }
};

TEST(Cmvn, NetworkNormalizeUsesTheModelBlockInPlace)
{
    NetworkFixture fixture(40);
    std::vector<int16_t> features(3 * 40);
    // 271 * 119 - 9000 = 23249 at most, so every value fits in int16.
    for (size_t i = 0; i < features.size(); ++i) features[i] = static_cast<int16_t>(i * 271 - 9000);
    std::vector<int16_t> expected(features.size());
    // The expected rows are computed out of place before the in-place call overwrites the
    // features.
    zq_cmvn_apply(&fixture.cmvn, features.data(), expected.data(), 3);
    zq_network_normalize(&fixture.network, features.data(), 3);
    EXPECT_EQ(features, expected);
}

// A block of another width would walk rows of the wrong size; the features
// are left alone rather than read or written past their buffer.
TEST(Cmvn, NetworkNormalizeIgnoresABlockOfAnotherWidth)
{
    // The features are 40 wide, so blocks of 39, 41 and 80 must all leave every value at 77.
    for (const int32_t dim : {39, 41, 80}) {
        NetworkFixture fixture(dim);
        std::vector<int16_t> features(2 * 40, 77);
        zq_network_normalize(&fixture.network, features.data(), 2);
        EXPECT_EQ(features, std::vector<int16_t>(2 * 40, 77)) << dim;
    }
}

} // namespace
