// LSTM step and reset: the quoted bias-only sequences, the state bounds,
// reset, aliasing, failures, and every kernel path against the generic one.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "common/alloc.h"
#include "engine/api/engine.h"
#include "engine/kernels/dense.h"
#include "engine/network/lstm.h"
#include "support/kernel_paths.h"
#include "support/model_records.h"

namespace {

using zqtest::KernelLevel;
using zqtest::kernel_levels;

// A layer object over owned matrices, created as the runtime creates it.
class Layer {
public:
    // Tests the LSTM runtime from zq_lstm_create through zq_lstm_step, zq_lstm_step_projected and
    // zq_lstm_reset, reading the hidden and cell vectors straight from the zq_lstm_t. Layer wraps
    // a zqtools record as matrix records, creates the runtime over them and frees it on
    // destruction. Its hidden size H is the recurrent matrix's input count, and both matrices are
    // built with 3H outputs. Most tests repeat under each kernel level that kernel_levels gives
    // and compare the outputs with those of the first level run. Other tests cover aliasing,
    // reset, failing scratch allocations and refused shapes.
    Layer(zqtools::Layer layer) : layer_(std::move(layer))
    {
        input_ = zqtest::matrix_record(layer_.input);
        recurrent_ = zqtest::matrix_record(layer_.recurrent);
        weights_ = {&input_, &recurrent_};
        EXPECT_EQ(zq_lstm_create(&weights_, &lstm_), ZQ_STATUS_SUCCESS);
    }
    ~Layer() { zq_lstm_free(lstm_); }
    Layer(const Layer &) = delete;
    Layer &operator=(const Layer &) = delete;
    zq_lstm_t *get() { return lstm_; }
    int32_t h() const { return layer_.recurrent.input_dim; }
    std::vector<int16_t> hidden() const { return {lstm_->hidden, lstm_->hidden + h()}; }
    std::vector<int16_t> cell() const { return {lstm_->cell, lstm_->cell + h()}; }

private:
    zqtools::Layer layer_;
    zq_matrix_t input_{}, recurrent_{};
    zq_lstm_weights_t weights_{};
    zq_lstm_t *lstm_ = nullptr;
};

zqtools::Layer bias_only_layer(int32_t inputs, int32_t h, int8_t bias)
{
    // With all weights zero, every gate sees only the biases, so input values cannot change the
    // result.
    zqtools::Layer layer{zqtools::zero_matrix(inputs, 3 * h), zqtools::zero_matrix(h, 3 * h)};
    layer.input.bias.assign(layer.input.bias.size(), bias);
    layer.recurrent.bias.assign(layer.recurrent.bias.size(), bias);
    return layer;
}

zqtools::Layer random_layer(std::mt19937 &rng, int32_t inputs, int32_t h, int range)
{
    // A range of 128 stops at 127 so that values fit in int8. Other ranges are symmetric, for
    // example -8 to 8.
    std::uniform_int_distribution<int> weight(-range, range - (range == 128 ? 1 : 0));
    zqtools::Layer layer{zqtools::zero_matrix(inputs, 3 * h), zqtools::zero_matrix(h, 3 * h)};
    for (auto *m : {&layer.input, &layer.recurrent}) {
        for (auto &w : m->weights) w = static_cast<int8_t>(weight(rng));
        for (auto &b : m->bias) b = static_cast<int8_t>(weight(rng));
    }
    return layer;
}

std::vector<int16_t> random_values(std::mt19937 &rng, size_t n)
{
    // Inputs cover the whole int16 range.
    std::uniform_int_distribution<int> value(-32768, 32767);
    std::vector<int16_t> v(n);
    for (auto &x : v) x = static_cast<int16_t>(value(rng));
    return v;
}

// With zero weights z holds only the biases, 8 (bx + bh) in every block.
TEST(LstmStep, BiasOnlySequencesOnEveryPath)
{
    struct Case {
        int8_t bias;
        int16_t start_cell;
        std::vector<int16_t> cells, outs;
    };
    const Case cases[] = {
        {0, 0, {0, 0, 0}, {0, 0, 0}},
        {0, 1024, {512}, {237}},
        {0, -1024, {-512}, {-237}},
        {64, 0, {570, 723, 764}, {378, 455, 474}},
        {-64, 0, {-210, -364, -476}, {-56, -94, -120}},
        {127, 0, {867, 972, 984}, {620, 665, 670}},
    };
    std::mt19937 rng(5);
    for (int32_t level : kernel_levels()) {
        KernelLevel use(level);
        // Two hidden sizes check each kernel path on a small odd width and on a larger one.
        for (int32_t h : {5, 128}) {
            for (const Case &c : cases) {
                Layer layer(bias_only_layer(7, h, c.bias));
                // The start cell is written directly into the runtime. For example, bias 0 with a
                // start of 1024 must give cell 512 and output 237 after one step.
                std::fill(layer.get()->cell, layer.get()->cell + h, c.start_cell);
                for (size_t step = 0; step < c.cells.size(); ++step) {
                    // Random inputs check that zero input weights really make x irrelevant.
                    const std::vector<int16_t> x = random_values(rng, 7);
                    // Prefilling with -1 exposes any entry the step leaves unwritten.
                    std::vector<int16_t> out(static_cast<size_t>(h), -1);
                    ASSERT_EQ(zq_lstm_step(layer.get(), x.data(), out.data()), ZQ_STATUS_SUCCESS);
                    const std::string where =
                        use.name() + " bias " + std::to_string(c.bias) + " step " + std::to_string(step);
                    EXPECT_EQ(layer.cell(), std::vector<int16_t>(out.size(), c.cells[step])) << where;
                    EXPECT_EQ(out, std::vector<int16_t>(out.size(), c.outs[step])) << where;
                    // After each step, out must equal the layer's hidden state.
                    EXPECT_EQ(layer.hidden(), out) << where;
                }
            }
        }
    }
}

// Full-range weights and inputs: the state stays within its bounds, out is
// the hidden state, and every path gives the generic path's numbers.
TEST(LstmStep, RandomSequencesStayBoundedAndMatchAcrossPaths)
{
    constexpr int32_t kInputs = 80, kHidden = 21, kSteps = 300;
    std::mt19937 rng(77);
    for (int range : {8, 128}) {
        const zqtools::Layer weights = random_layer(rng, kInputs, kHidden, range);
        std::vector<std::vector<int16_t>> inputs;
        for (int32_t t = 0; t < kSteps; ++t) inputs.push_back(random_values(rng, kInputs));
        std::vector<std::vector<int16_t>> reference;
        for (int32_t level : kernel_levels()) {
            KernelLevel use(level);
            Layer layer(weights);
            std::vector<std::vector<int16_t>> outs;
            for (const auto &x : inputs) {
                std::vector<int16_t> out(kHidden);
                ASSERT_EQ(zq_lstm_step(layer.get(), x.data(), out.data()), ZQ_STATUS_SUCCESS);
                // Over 300 steps with full-range weights, the cell stays within ±1024 and the
                // output within ±780.
                for (int16_t c : layer.cell()) ASSERT_TRUE(c >= -1024 && c <= 1024) << c;
                for (int16_t v : out) ASSERT_TRUE(v >= -780 && v <= 780) << v;
                ASSERT_EQ(layer.hidden(), out);
                outs.push_back(out);
            }
            // The first level run is the reference, and each later level must match it step for
            // step.
            if (reference.empty())
                reference = outs;
            else
                EXPECT_EQ(outs, reference) << use.name() << " range " << range;
        }
    }
}

TEST(LstmStep, ProjectedInputGivesTheSameSteps)
{
    std::mt19937 rng(8);
    const zqtools::Layer weights = random_layer(rng, 13, 9, 128);
    Layer plain(weights), projected(weights);
    for (int t = 0; t < 20; ++t) {
        const std::vector<int16_t> x = random_values(rng, 13);
        std::vector<int16_t> z(27), a(9), b(9);
        // z holds the 27 = 3 * 9 input gate values from the layer's input projection.
        // zq_lstm_step_projected takes them in place of x and must give the same output and cell.
        zq_dense_apply(projected.get()->input_projection, x.data(), z.data());
        ASSERT_EQ(zq_lstm_step(plain.get(), x.data(), a.data()), ZQ_STATUS_SUCCESS);
        ASSERT_EQ(zq_lstm_step_projected(projected.get(), z.data(), b.data()), ZQ_STATUS_SUCCESS);
        EXPECT_EQ(a, b);
        EXPECT_EQ(plain.cell(), projected.cell());
    }
}

TEST(LstmStep, OutMayBeTheHiddenState)
{
    std::mt19937 rng(9);
    const zqtools::Layer weights = random_layer(rng, 6, 10, 128);
    Layer separate(weights), aliased(weights);
    for (int t = 0; t < 10; ++t) {
        const std::vector<int16_t> x = random_values(rng, 6);
        std::vector<int16_t> out(10);
        ASSERT_EQ(zq_lstm_step(separate.get(), x.data(), out.data()), ZQ_STATUS_SUCCESS);
        // Passing the hidden vector itself as out must give what a separate buffer gives.
        ASSERT_EQ(zq_lstm_step(aliased.get(), x.data(), aliased.get()->hidden), ZQ_STATUS_SUCCESS);
        EXPECT_EQ(aliased.hidden(), out);
        EXPECT_EQ(aliased.cell(), separate.cell());
    }
}

TEST(LstmReset, NextStepEqualsAFreshLayer)
{
    std::mt19937 rng(10);
    const zqtools::Layer weights = random_layer(rng, 8, 12, 64);
    Layer used(weights), fresh(weights);
    std::vector<int16_t> out(12), first(12);
    for (int t = 0; t < 5; ++t) {
        const std::vector<int16_t> x = random_values(rng, 8);
        ASSERT_EQ(zq_lstm_step(used.get(), x.data(), out.data()), ZQ_STATUS_SUCCESS);
    }
    // Reset zeroes hidden and cell, so the next step equals the first step of a fresh layer on the
    // same input.
    zq_lstm_reset(used.get());
    EXPECT_EQ(used.hidden(), std::vector<int16_t>(12, 0));
    EXPECT_EQ(used.cell(), std::vector<int16_t>(12, 0));
    const std::vector<int16_t> x = random_values(rng, 8);
    ASSERT_EQ(zq_lstm_step(used.get(), x.data(), out.data()), ZQ_STATUS_SUCCESS);
    ASSERT_EQ(zq_lstm_step(fresh.get(), x.data(), first.data()), ZQ_STATUS_SUCCESS);
    EXPECT_EQ(out, first);
    EXPECT_EQ(used.cell(), fresh.cell());
}

TEST(LstmStep, NoScratchLeavesEverythingUnchanged)
{
    std::mt19937 rng(11);
    Layer layer(random_layer(rng, 4, 6, 128));
    std::vector<int16_t> out(6);
    for (int t = 0; t < 3; ++t) {
        const std::vector<int16_t> x = random_values(rng, 4);
        ASSERT_EQ(zq_lstm_step(layer.get(), x.data(), out.data()), ZQ_STATUS_SUCCESS);
    }
    const std::vector<int16_t> hidden = layer.hidden(), cell = layer.cell();
    const std::vector<int16_t> x = random_values(rng, 4), z(18, 100);
    std::vector<int16_t> untouched(6, 4242);
    // zq_mem_fail_at(1) fails the step's first allocation. Both entry points must then report
    // OUT_OF_MEMORY and leave out, hidden and cell untouched.
    zq_mem_fail_at(1);
    EXPECT_EQ(zq_lstm_step(layer.get(), x.data(), untouched.data()), ZQ_STATUS_OUT_OF_MEMORY);
    zq_mem_fail_at(1);
    EXPECT_EQ(zq_lstm_step_projected(layer.get(), z.data(), untouched.data()), ZQ_STATUS_OUT_OF_MEMORY);
    zq_mem_fail_at(0);
    EXPECT_EQ(untouched, std::vector<int16_t>(6, 4242));
    EXPECT_EQ(layer.hidden(), hidden);
    EXPECT_EQ(layer.cell(), cell);
}

// A layer whose matrices do not have 3H outputs would overrun the gate
// vector; the step refuses it and changes nothing.
TEST(LstmStep, RefusesMatricesWithoutThreeHOutputs)
{
    // The recurrent matrix has 5 inputs and 15 = 3 * 5 outputs, but the input matrix has 20
    // outputs, so the step must refuse before writing anything.
    zqtools::Layer bad{zqtools::zero_matrix(4, 20), zqtools::zero_matrix(5, 15)};
    Layer layer(std::move(bad));
    const int16_t x[4] = {1, 2, 3, 4};
    std::vector<int16_t> out(5, 9);
    EXPECT_EQ(zq_lstm_step(layer.get(), x, out.data()), ZQ_STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(out, std::vector<int16_t>(5, 9));
    EXPECT_EQ(layer.cell(), std::vector<int16_t>(5, 0));
}

} // namespace
