// Fast inverse square root, Q10 embedding, normalisation and dot product:
// the quoted values and the index-order sums.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include "engine/kernels/float_kernels.h"

namespace {

TEST(FastInvSqrt, QuotedValues)
{
    EXPECT_EQ(std::bit_cast<uint32_t>(zq_fast_inv_sqrt(1.0f)), 0x3F8002AEu);
    const std::pair<float, float> cases[] = {
        {1.0f, 1.0000818f}, {4.0f, 0.50004089f}, {3.0f, 0.57697493f}, {25.0f, 0.19988166f}};
    for (auto [s, r] : cases) EXPECT_EQ(zq_fast_inv_sqrt(s), r) << "s = " << s;
    const float at_zero = zq_fast_inv_sqrt(0.0f);
    EXPECT_TRUE(std::isfinite(at_zero));
    EXPECT_NEAR(at_zero, 1.94e19f, 0.01e19f);
}

TEST(EmbeddingFromQ10, QuotedValues)
{
    struct Case {
        std::vector<int16_t> y;
        std::vector<float> e;
    };
    const Case cases[] = {
        {{1024, 0, 0}, {1.0000818f, 0.0f, 0.0f}},
        {{3072, 4096}, {0.59964496f, 0.79952663f}},
        {{-1024, -1024, -1024, -1024}, {-0.50004089f, -0.50004089f, -0.50004089f, -0.50004089f}},
        {{0, 0, 0, 0, 0}, {0.0f, 0.0f, 0.0f, 0.0f, 0.0f}},
    };
    for (const Case &c : cases) {
        std::vector<float> e(c.y.size(), 99.0f);
        zq_embedding_from_q10(static_cast<int32_t>(c.y.size()), c.y.data(), e.data());
        EXPECT_EQ(e, c.e);
    }
    float untouched = 5.0f;
    const int16_t y = 1;
    zq_embedding_from_q10(0, &y, &untouched);
    EXPECT_EQ(untouched, 5.0f);
}

// The squares are summed exactly: 64 values of -32768 give 2^36, which no
// 32-bit sum holds.
TEST(EmbeddingFromQ10, FullScaleVectorHasUnitLength)
{
    std::vector<int16_t> y(64, -32768);
    std::vector<float> e(64);
    zq_embedding_from_q10(64, y.data(), e.data());
    const float r = zq_fast_inv_sqrt(static_cast<float>(int64_t{64} * 32768 * 32768) * 0x1p-20f);
    for (float v : e) EXPECT_EQ(v, (-32768.0f * 0x1p-10f) * r);
    EXPECT_NEAR(e[0], -0.125f, 0.0001f);
}

TEST(VectorNormalize, QuotedValuesAndInPlace)
{
    const float r = 0.19988166f;
    float x[2] = {3.0f, 4.0f}, y[2] = {};
    zq_vector_normalize(2, x, y);
    EXPECT_EQ(y[0], 3.0f * r);
    EXPECT_EQ(y[1], 4.0f * r);
    zq_vector_normalize(2, x, x);
    EXPECT_EQ(x[0], y[0]);
    EXPECT_EQ(x[1], y[1]);
    float zeros[3] = {0.0f, 0.0f, 0.0f};
    zq_vector_normalize(3, zeros, zeros);
    for (float v : zeros) EXPECT_EQ(v, 0.0f);
}

// Sums run one element at a time in index order: 1e8 + 1 is 1e8 in float,
// so (((1e8 + 1) - 1e8) + 1) = 1 while pairwise sums would give 0.
TEST(VectorDot, SumsInIndexOrder)
{
    const float a[4] = {1e8f, 1.0f, -1e8f, 1.0f}, ones[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    EXPECT_EQ(zq_vector_dot(4, a, ones), 1.0f);
    EXPECT_EQ(zq_vector_dot(0, a, ones), 0.0f);
    EXPECT_EQ(zq_vector_dot(-2, a, ones), 0.0f);
    // The normalisation sums its squares in the same order.
    float x[4] = {1e4f, 1.0f, 1.0f, 1.0f}, y[4];
    zq_vector_normalize(4, x, y);
    float s = 0.0f;
    for (float v : x) s = s + v * v;
    EXPECT_EQ(y[1], 1.0f * zq_fast_inv_sqrt(s));
}

TEST(VectorDotRows, EveryRowEqualsItsOwnDotBitForBit)
{
    // Values of very different sizes make the sum depend on its order, so a
    // row summed in any other order would show.
    uint32_t state = 99;
    auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        const float mantissa = static_cast<float>(state >> 8) / 16777216.0f - 0.5f;
        return std::ldexp(mantissa, static_cast<int>(state % 24) - 12);
    };
    for (int32_t n : {0, 1, 3, 64, 67}) {
        for (int32_t count : {0, 1, 7, 8, 9, 17, 40}) {
            std::vector<float> a(n), data(static_cast<size_t>(n) * count);
            for (float &v : a) v = next();
            for (float &v : data) v = next();
            std::vector<const float *> rows(count);
            for (int32_t j = 0; j < count; ++j) rows[j] = data.data() + static_cast<size_t>(j) * n;
            std::vector<float> out(count + 1, -7.0f);
            zq_vector_dot_rows(n, a.data(), count, rows.data(), out.data());
            for (int32_t j = 0; j < count; ++j)
                ASSERT_EQ(std::bit_cast<uint32_t>(out[j]), std::bit_cast<uint32_t>(zq_vector_dot(n, a.data(), rows[j])))
                    << n << " " << count << " " << j;
            EXPECT_EQ(out[count], -7.0f); // nothing written past the rows
        }
    }
}

} // namespace
