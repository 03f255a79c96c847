// The one shape rule of an LSTM layer that the model check, the network and
// the layer step share.
#include <gtest/gtest.h>

#include <climits>

#include "engine/model/model.h"
#include "engine/model/model_validate.h"

namespace {

// Checks zq_lstm_layer_hidden, which gives the hidden size H of an LSTM layer whose input and
// recurrent matrices fit an input width, and 0 for any layer that does not. Each case builds the
// two matrices with null data, because only their dimensions are read. In the fitting case both
// matrices have 24 = 3 * 8 outputs and the recurrent matrix has 8 inputs, so H is 8. Missing layer
// or matrix pointers must also give 0.
struct Shapes {
    int32_t input_inputs, input_outputs, recurrent_inputs, recurrent_outputs;
};

TEST(LstmShapeRule, HiddenSizeOnlyForLayersThatFitTogether)
{
    // In the last case H is INT32_MAX / 3 + 1, so 3H does not fit in int32, and the layer must be
    // refused rather than matched against a wrapped product.
    const struct {
        const char *name;
        Shapes shapes;
        int32_t input_width;
        int32_t hidden;
    } cases[] = {
        {"fits", {80, 24, 8, 24}, 80, 8},
        {"input matrix for another width", {40, 24, 8, 24}, 80, 0},
        {"input matrix without 3H rows", {80, 23, 8, 24}, 80, 0},
        {"recurrent matrix without 3H rows", {80, 24, 8, 25}, 80, 0},
        {"no hidden units", {80, 0, 0, 0}, 80, 0},
        {"negative hidden units", {80, -3, -1, -3}, 80, 0},
        {"3H beyond int32", {80, INT32_MAX, INT32_MAX / 3 + 1, INT32_MAX}, 80, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        zq_matrix_t input{c.shapes.input_inputs, c.shapes.input_outputs, nullptr, nullptr};
        zq_matrix_t recurrent{c.shapes.recurrent_inputs, c.shapes.recurrent_outputs, nullptr, nullptr};
        zq_lstm_weights_t layer{&input, &recurrent};
        EXPECT_EQ(zq_lstm_layer_hidden(&layer, c.input_width), c.hidden);
    }
}

TEST(LstmShapeRule, MissingPartsBreakTheRule)
{
    zq_matrix_t input{80, 24, nullptr, nullptr};
    zq_matrix_t recurrent{8, 24, nullptr, nullptr};
    zq_lstm_weights_t no_input{nullptr, &recurrent};
    zq_lstm_weights_t no_recurrent{&input, nullptr};
    EXPECT_EQ(zq_lstm_layer_hidden(nullptr, 80), 0);
    EXPECT_EQ(zq_lstm_layer_hidden(&no_input, 80), 0);
    EXPECT_EQ(zq_lstm_layer_hidden(&no_recurrent, 80), 0);
}

} // namespace
