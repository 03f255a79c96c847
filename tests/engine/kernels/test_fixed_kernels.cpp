// Sigmoid table, sigmoid, tanh and dense projection: the quoted values and
// the element-wise definitions, on every kernel path of this processor.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "engine/api/engine.h"
#include "engine/kernels/activations.h"
#include "engine/kernels/dense.h"
#include "engine/kernels/kernels.h"
#include "engine/kernels/sigmoid_table.h"
#include "support/kernel_paths.h"
#include "support/model_records.h"

namespace {

using zqtest::KernelLevel;
using zqtest::kernel_levels;

// The definitions, written out independently of the library.
int32_t table_rule(int k)
{
    // Splits the table into two halves: k below 128 holds sigmoid(k/16) for t from 0 up to 127/16,
    // k from 128 to 255 holds t = (k-256)/16, from -8 up to -1/16, and k = 256 or more uses t = 0.
    // Index 256 therefore repeats index 0, so an interpolation step past entry 255 lands on
    // sigmoid(0).
    const double t = k < 128 ? k / 16.0 : (k < 256 ? (k - 256) / 16.0 : 0.0);
    // Scales to Q15 with 32767 and rounds half up; for k = 16, t = 1 and 32767 / (1 + e^-1) is
    // about 23954.6, which becomes 23955.
    return static_cast<int32_t>(std::floor(32767.0 / (1.0 + std::exp(-t)) + 0.5));
}

int32_t sigmoid_rule(int32_t x)
{
    // The upper clamp, 8128 = 127 * 64, puts the largest input exactly on entry 127 with no weight
    // on entry 128, so positive inputs never read the negative half. The lower clamp, -8192, maps
    // to entry 128.
    x = x >= 8128 ? 8128 : (x <= -8192 ? -8192 : x);
    // Adding 16384 sends negative inputs to u in 8192..16383, which are entries 128 to 255 after
    // the shift by 6.
    const int32_t u = x >= 0 ? x : x + 16384;
    // j2 equals j when w is 0 and j + 1 otherwise. For x = -1, u = 16383, j = 255, w = 63 and j2 =
    // 256.
    const int32_t j = u >> 6, w = u & 63, j2 = (u + 63) >> 6;
    // Linear interpolation in steps of 1/64, floored by the shift. For x = 32: (32 * 16384 + 32 *
    // 16895) >> 6 = 16639. For x = -1: (1 * 15872 + 63 * 16384) >> 6 = 16376.
    return ((64 - w) * zq_sigmoid_table[j] + w * zq_sigmoid_table[j2]) >> 6;
}

int32_t tanh_rule(int32_t x)
{
    // Uses tanh(x) = 2 * sigmoid(2x) - 1. Doubling is clamped to int16 before the sigmoid clamps
    // again, so 16384 and 32767 both give 32742.
    const int32_t d = std::clamp(2 * x, -32768, 32767);
    // For x = 1, d = 2 and the sigmoid is 16399, so the result is 2 * 16399 - 32768 = 30.
    return 2 * sigmoid_rule(d) - 32768;
}

int16_t dense_rule(const zqtools::Matrix &m, const int16_t *x, int16_t old, bool accumulate, int32_t row)
{
    int64_t acc = 0;
    // Sums in 64 bits. 512 products of -32768 by -128 reach 2^31, which a 32-bit sum cannot hold.
    for (int32_t k = 0; k < m.input_dim; ++k) acc += int64_t{x[k]} * m.weights[size_t(row) * m.input_dim + k];
    // The bias counts 1024 times a product, and adding 64 before the shift by 7 rounds halves up.
    // Example: x = {1024, -1024}, w = {64, 32}, bias 16 gives (32768 + 16384 + 64) >> 7 = 384. A
    // sum of -64 rounds to 0, and -65 rounds to -1.
    int64_t t = (acc + m.bias[size_t(row)] * 1024 + 64) >> 7; // arithmetic shift floors
    // The old output is added after rounding and before the clamp, so an accumulated projection
    // rounds on its own.
    if (accumulate) t += old;
    return static_cast<int16_t>(std::clamp<int64_t>(t, -32768, 32767));
}

// A dense object over a zqtools matrix, created as the runtime creates it.
class Dense {
public:
    // matrix_ is declared before record_, so the record is built from the moved-in matrix, never
    // from the moved-from argument.
    Dense(zqtools::Matrix matrix, bool accumulate) : matrix_(std::move(matrix)), record_(zqtest::matrix_record(matrix_))
    {
        // A failed create is recorded as a test failure but does not stop construction. dense_
        // then keeps whatever the call left in it.
        EXPECT_EQ(zq_dense_create(&record_, accumulate ? 1 : 0, &dense_), ZQ_STATUS_SUCCESS);
    }
    ~Dense() { zq_dense_free(dense_); }
    // The object frees dense_ in its destructor, so a copy would free the same handle twice.
    Dense(const Dense &) = delete;
    Dense &operator=(const Dense &) = delete;
    const zq_dense_t *get() const { return dense_; }
    const zqtools::Matrix &matrix() const { return matrix_; }

private:
    zqtools::Matrix matrix_;
    zq_matrix_t record_;
    zq_dense_t *dense_ = nullptr;
};

TEST(SigmoidTable, EveryEntryFollowsTheRule)
{
    // Spot checks against the rule. Entry 256 repeats entry 0, and entries 128 to 255 climb from
    // 11 toward 16384.
    const std::pair<int, int32_t> telling[] = {{0, 16384},   {1, 16895},   {16, 23955}, {64, 32178},
                                               {127, 32755}, {128, 11},    {160, 81},   {192, 589},
                                               {224, 3906},  {255, 15872}, {256, 16384}};
    for (auto [k, entry] : telling) EXPECT_EQ(zq_sigmoid_table[k], entry) << "k = " << k;
    for (int k = 0; k < ZQ_SIGMOID_TABLE_SIZE; ++k) EXPECT_EQ(zq_sigmoid_table[k], table_rule(k)) << "k = " << k;
    // Each packed pair holds entry j in its low 16 bits and entry j + 1 in its high 16 bits, so an
    // interpolation can read both with one load. There are SIZE - 1 pairs.
    for (int j = 0; j < ZQ_SIGMOID_TABLE_SIZE - 1; ++j) {
        const auto pair = static_cast<uint32_t>(zq_sigmoid_pairs.entry[j]);
        EXPECT_EQ(static_cast<int16_t>(pair & 0xFFFF), zq_sigmoid_table[j]);
        EXPECT_EQ(static_cast<int16_t>(pair >> 16), zq_sigmoid_table[j + 1]);
    }
}

TEST(Activations, QuotedValuesOnEveryPath)
{
    // Inputs around the clamp edges, 8064 to 32767 and -8129 to -32768, all give the end entries.
    // -64 lands exactly on entry 255, and -63 interpolates between entry 255 and the wrapped entry
    // 256.
    const std::pair<int16_t, int16_t> sigmoid_cases[] = {
        {0, 16384},     {1, 16391},     {-1, 16376},    {32, 16639},    {64, 16895},
        {1024, 23955},  {-1024, 8812},  {8064, 32755},  {8128, 32755},  {32767, 32755},
        {-8129, 11},    {-8192, 11},    {-32768, 11},   {-64, 15872},   {-63, 15880},
    };
    // -4065 doubles to -8130, which the sigmoid clamps to -8192, giving 2 * 11 - 32768 = -32746.
    const std::pair<int16_t, int16_t> tanh_cases[] = {
        {0, 0},         {1, 30},          {-1, -32},       {512, 15142},    {-512, -15144},   {1024, 24954},
        {-1024, -24956}, {4032, 32742},   {32767, 32742},  {-4065, -32746}, {-32768, -32746}, {16384, 32742},
    };
    // Every case runs once for each level kernel_levels returns, with a KernelLevel object alive
    // for that level's cases.
    for (int32_t level : kernel_levels()) {
        KernelLevel use(level);
        for (auto [x, y] : sigmoid_cases) {
            int16_t out = 0;
            zq_sigmoid_q15(1, &x, &out);
            EXPECT_EQ(out, y) << use.name() << " sigmoid(" << x << ")";
        }
        for (auto [x, y] : tanh_cases) {
            int16_t out = 0;
            zq_tanh_q15(1, &x, &out);
            EXPECT_EQ(out, y) << use.name() << " tanh(" << x << ")";
        }
    }
}

// Every int16 input, through buffers and in place, and through short
// vectors that end in a partial block.
TEST(Activations, EveryInputMatchesTheDefinitionOnEveryPath)
{
    std::vector<int16_t> x(65536);
    // Covers every int16 value in ascending order, which is what makes the monotonic check on
    // neighbours meaningful.
    for (int32_t i = 0; i < 65536; ++i) x[size_t(i)] = static_cast<int16_t>(i - 32768);
    for (int32_t level : kernel_levels()) {
        KernelLevel use(level);
        std::vector<int16_t> s(x.size()), t(x.size()), s_in_place = x, t_in_place = x;
        zq_sigmoid_q15(65536, x.data(), s.data());
        zq_tanh_q15(65536, x.data(), t.data());
        zq_sigmoid_q15(65536, s_in_place.data(), s_in_place.data());
        zq_tanh_q15(65536, t_in_place.data(), t_in_place.data());
        int failures = 0;
        // Stops after five failing inputs, so a broken path does not flood the log with 65536
        // messages.
        for (size_t i = 0; i < x.size() && failures < 5; ++i) {
            failures += s[i] != sigmoid_rule(x[i]) || t[i] != tanh_rule(x[i]);
            EXPECT_EQ(s[i], sigmoid_rule(x[i])) << use.name() << " x = " << x[i];
            EXPECT_EQ(t[i], tanh_rule(x[i])) << use.name() << " x = " << x[i];
            if (i > 0) {
                EXPECT_GE(s[i], s[i - 1]) << "sigmoid must not decrease";
            }
        }
        EXPECT_EQ(s_in_place, s) << use.name();
        EXPECT_EQ(t_in_place, t) << use.name();
        // Lengths 1 to 37 start at values -2000 + 97n. The extra output slot keeps the sentinel
        // 12345 only if nothing is written past n.
        for (int32_t n = 1; n <= 37; ++n) {
            const int16_t *src = x.data() + 32768 - 2000 + 97 * n;
            std::vector<int16_t> out(size_t(n) + 1, 12345);
            zq_tanh_q15(n, src, out.data());
            for (int32_t i = 0; i < n; ++i) EXPECT_EQ(out[size_t(i)], tanh_rule(src[i])) << use.name();
            EXPECT_EQ(out[size_t(n)], 12345) << use.name() << " wrote past n = " << n;
        }
        int16_t untouched = 7;
        // A count of zero or a negative count must leave the output alone.
        zq_sigmoid_q15(0, x.data(), &untouched);
        zq_tanh_q15(-3, x.data(), &untouched);
        EXPECT_EQ(untouched, 7);
    }
}

// One case for a dense projection with a single output row.
struct DenseCase {
    const char *what;
    int32_t inputs;
    std::vector<int8_t> weights; // one value: every weight
    int8_t bias;
    std::vector<int16_t> x;      // one value: every input
    bool accumulate;
    int16_t old;
    int16_t expected;
};

TEST(Dense, QuotedExamplesOnEveryPath)
{
    // The 511-input sum, 511 * 4194304 plus the bias term, stays below 2^31 - 1. The 512-input sum
    // equals 2^31 and only a wider accumulator gets it right.
    const DenseCase cases[] = {
        {"0.375", 2, {64, 32}, 16, {1024, -1024}, false, 999, 384},
        {"accumulate saturates", 2, {64, 32}, 16, {1024, -1024}, true, 32500, 32767},
        {"half rounds up", 1, {64}, 0, {1}, false, 0, 1},
        {"-64 rounds to 0", 1, {64}, 0, {-1}, false, 0, 0},
        {"-65 rounds to -1", 1, {65}, 0, {-1}, false, 0, -1},
        {"bias only", 1, {0}, -3, {5}, false, 0, -24},
        {"saturates high", 80, {127}, 127, {32767}, false, 0, 32767},
        {"saturates low", 80, {127}, 127, {-32768}, false, 0, -32768},
        {"accumulate adds after rounding", 1, {64}, 0, {1}, true, -7, -6},
        {"accumulate saturates low", 1, {-128}, -128, {32767}, true, -32768, -32768},
        // 511 inputs at the extremes: the largest sum that 32 bits hold.
        {"511 inputs, largest sum", 511, {-128}, 127, {-32768}, false, 0, 32767},
        {"511 inputs, smallest sum", 511, {127}, -128, {-32768}, false, 0, -32768},
        // 512 inputs at the extremes: 2^31, past 32 bits; summed exactly.
        {"512 inputs, sum of 2^31", 512, {-128}, 0, {-32768}, false, 0, 32767},
    };
    for (int32_t level : kernel_levels()) {
        KernelLevel use(level);
        for (const DenseCase &c : cases) {
            zqtools::Matrix m = zqtools::zero_matrix(c.inputs, 1);
            // A single weight or input value is repeated across all c.inputs positions.
            for (int32_t k = 0; k < c.inputs; ++k) m.weights[size_t(k)] = c.weights[c.weights.size() == 1 ? 0 : k];
            m.bias[0] = c.bias;
            std::vector<int16_t> x(size_t(c.inputs));
            for (int32_t k = 0; k < c.inputs; ++k) x[size_t(k)] = c.x[c.x.size() == 1 ? 0 : k];
            Dense dense(std::move(m), c.accumulate);
            // y[1] is a sentinel past the single output, so any write beyond the row shows up.
            int16_t y[2] = {c.old, 4321};
            zq_dense_apply(dense.get(), x.data(), y);
            EXPECT_EQ(y[0], c.expected) << use.name() << ": " << c.what;
            EXPECT_EQ(y[1], 4321) << use.name() << ": " << c.what << " wrote past the output";
        }
    }
}

// Two projections into one vector round and saturate on their own.
TEST(Dense, OverwriteThenAccumulateRoundsEachProjection)
{
    zqtools::Matrix a = zqtools::zero_matrix(1, 1), b = zqtools::zero_matrix(1, 1);
    a.weights[0] = 64;  // 0.5 x -> rounds -64 to 0
    b.weights[0] = 64;
    // The matrices are moved into first and second before the level loop, so both Dense objects
    // are reused across every level.
    Dense first(std::move(a), false), second(std::move(b), true);
    for (int32_t level : kernel_levels()) {
        KernelLevel use(level);
        const int16_t x = -1;
        int16_t y = 1000;
        zq_dense_apply(first.get(), &x, &y);
        zq_dense_apply(second.get(), &x, &y);
        // The first projection turns -64 into 0, overwriting 1000. The second adds its own 0 to
        // that 0.
        EXPECT_EQ(y, 0) << use.name(); // one rounding of the sum -128 would give -1
    }
}

// Random matrices of many shapes, rows one by one and in batches, with
// strided rows: every path equals the definition and writes nothing else.
TEST(Dense, RandomShapesMatchTheDefinitionOnEveryPath)
{
    struct Shape {
        int32_t inputs, outputs;
    };
    const Shape shapes[] = {{1, 1},    {2, 3},    {5, 17},   {3, 64},   {80, 384}, {128, 384},
                            {128, 64}, {127, 65}, {511, 70}, {512, 9},  {600, 20}, {64, 129}};
    const int32_t row_counts[] = {1, 2, 3, 4, 5, 9};
    std::mt19937 rng(1234);
    std::uniform_int_distribution<int> weight(-128, 127), value(-32768, 32767), pick(0, 9);
    for (const Shape &shape : shapes) {
        for (bool accumulate : {false, true}) {
            zqtools::Matrix m = zqtools::zero_matrix(shape.inputs, shape.outputs);
            for (auto &w : m.weights) w = static_cast<int8_t>(weight(rng));
            for (auto &b : m.bias) b = static_cast<int8_t>(weight(rng));
            Dense dense(std::move(m), accumulate);
            for (int32_t n : row_counts) {
                // The strides leave gaps of 3 inputs and 5 outputs after each row. The check below
                // requires every gap slot to keep its y0 value.
                const int32_t x_stride = shape.inputs + 3, y_stride = shape.outputs + 5;
                std::vector<int16_t> x(size_t(n) * x_stride), y0(size_t(n) * y_stride);
                // About one value in ten is an int16 extreme, so saturation and the widest sums
                // are exercised.
                for (auto &v : x) v = static_cast<int16_t>(pick(rng) == 0 ? (pick(rng) < 5 ? -32768 : 32767) : value(rng));
                for (auto &v : y0) v = static_cast<int16_t>(value(rng));
                for (int32_t level : kernel_levels()) {
                    KernelLevel use(level);
                    std::vector<int16_t> y = y0, y_single = y0;
                    zq_dense_apply_rows(dense.get(), n, x.data(), x_stride, y.data(), y_stride);
                    for (int32_t t = 0; t < n; ++t)
                        zq_dense_apply(dense.get(), x.data() + size_t(t) * x_stride, y_single.data() + size_t(t) * y_stride);
                    // The batched call must match one call per row bit for bit before both are
                    // checked against dense_rule.
                    EXPECT_EQ(y, y_single) << use.name();
                    for (int32_t t = 0; t < n; ++t)
                        for (int32_t i = 0; i < y_stride; ++i) {
                            const size_t at = size_t(t) * y_stride + size_t(i);
                            const int16_t want = i < shape.outputs
                                                     ? dense_rule(dense.matrix(), x.data() + size_t(t) * x_stride,
                                                                  y0[at], accumulate, i)
                                                     : y0[at];
                            // ASSERT stops this test at the first mismatch, since a wrong path
                            // would fail thousands of entries.
                            ASSERT_EQ(y[at], want) << use.name() << " shape " << shape.inputs << "x"
                                                   << shape.outputs << " rows " << n << " row " << t << " out " << i;
                        }
                }
            }
        }
    }
}

TEST(Dense, EmptyMatrixWritesNothing)
{
    // A matrix with four inputs and no outputs. Applying it must leave y untouched.
    Dense dense(zqtools::zero_matrix(4, 0), false);
    const int16_t x[4] = {1, 2, 3, 4};
    int16_t y = 77;
    for (int32_t level : kernel_levels()) {
        KernelLevel use(level);
        zq_dense_apply(dense.get(), x, &y);
        EXPECT_EQ(y, 77) << use.name();
    }
}

// The element-wise LSTM tail and the saturating add, on random valid gate
// values and full-range cells, equal the generic kernels.
TEST(Kernels, CellAndSaturatingAddMatchGenericOnEveryPath)
{
    std::mt19937 rng(99);
    std::uniform_int_distribution<int> value(-32768, 32767);
    const zq_kernel_table_t &generic = *zq_kernels_generic_table();
    for (int32_t h : {1, 7, 16, 33, 128}) {
        const auto units = static_cast<size_t>(h);
        std::vector<int16_t> gates(3 * units), cell(units), a(units), b(units);
        for (auto &v : gates) v = static_cast<int16_t>(value(rng));
        for (auto &v : cell) v = static_cast<int16_t>(value(rng));
        for (auto &v : a) v = static_cast<int16_t>(value(rng));
        for (auto &v : b) v = static_cast<int16_t>(value(rng));
        // Forces extremes: the most negative cell, and a saturating sum of 32767 + 32767.
        cell[0] = -32768;
        a[0] = 32767;
        b[0] = 32767;
        // Passing the three blocks through sigmoid, tanh and sigmoid in place turns random values
        // into outputs those kernels can produce.
        generic.sigmoid(h, gates.data(), gates.data());
        generic.tanh(h, gates.data() + h, gates.data() + h);
        generic.sigmoid(h, gates.data() + 2 * h, gates.data() + 2 * h);
        std::vector<int16_t> want_cell = cell, want_out(units), want_sum = a;
        generic.lstm_cell(h, gates.data(), want_cell.data(), want_out.data());
        generic.add_saturate(h, want_sum.data(), b.data());
        EXPECT_EQ(want_sum[0], 32767);
        for (int32_t level : kernel_levels()) {
            KernelLevel use(level);
            // out has one extra slot holding 555, to catch writes past h.
            std::vector<int16_t> c = cell, out(units + 1, 555), sum = a;
            zq_kernels().lstm_cell(h, gates.data(), c.data(), out.data());
            zq_kernels().add_saturate(h, sum.data(), b.data());
            EXPECT_EQ(c, want_cell) << use.name() << " h = " << h;
            EXPECT_EQ(std::vector<int16_t>(out.begin(), out.end() - 1), want_out) << use.name() << " h = " << h;
            EXPECT_EQ(out.back(), 555) << use.name();
            EXPECT_EQ(sum, want_sum) << use.name();
        }
    }
}

TEST(Kernels, SelectionRefusesUnavailableLevels)
{
    // This test expects the active level at its start to be the best level.
    const int32_t before = zq_kernels_level();
    EXPECT_TRUE(zq_kernels_available(ZQ_KERNELS_GENERIC));
#if defined(__x86_64__)
    EXPECT_TRUE(zq_kernels_available(ZQ_KERNELS_SSE2));
#endif
    // -1 and ZQ_KERNEL_LEVEL_COUNT lie outside the valid levels. Both must be refused and leave
    // the active level as it was.
    EXPECT_FALSE(zq_kernels_select(-1));
    EXPECT_FALSE(zq_kernels_select(ZQ_KERNEL_LEVEL_COUNT));
    EXPECT_EQ(zq_kernels_level(), before);
    EXPECT_EQ(before, zq_kernels_best_level());
}

} // namespace
