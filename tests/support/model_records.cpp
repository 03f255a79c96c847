/*
 * Builds engine weight records that alias the matrices of a model this object owns. The model is
 * moved in first, so every pointer targets the member rather than the constructor argument.
 */
#include "model_records.h"

namespace zqtest {

zq_matrix_t matrix_record(zqtools::Matrix &m)
{
    return zq_matrix_t{m.input_dim, m.output_dim, m.weights.data(), m.bias.data()};
}

NetworkRecords::NetworkRecords(zqtools::Model model) : model_(std::move(model))
{
    const size_t layers = model_.forward.size() + model_.backward.size();
    matrices_.reserve(2 * layers + 1); // no reallocation: records point into these
    // layers_ is reserved too, because forward_ and backward_ hold pointers to its elements.
    layers_.reserve(layers);
    // Each layer's recurrent record is pushed right after its input record in matrices_.
    auto add_layer = [&](zqtools::Layer &layer) {
        matrices_.push_back(matrix_record(layer.input));
        zq_matrix_t *input = &matrices_.back();
        matrices_.push_back(matrix_record(layer.recurrent));
        layers_.push_back(zq_lstm_weights_t{input, &matrices_.back()});
        return &layers_.back();
    };
    for (auto &layer : model_.forward) forward_.push_back(add_layer(layer));
    for (auto &layer : model_.backward) backward_.push_back(add_layer(layer));
    matrices_.push_back(matrix_record(model_.output));
    network_.output = &matrices_.back();
    network_.forward_layers = forward_.data();
    network_.backward_layers = backward_.data();
    // The layer count is taken from the forward list alone.
    network_.num_layers = static_cast<int32_t>(model_.forward.size());
    network_.window_length = model_.window_length;
    network_.window_margin = model_.window_margin;
}

} // namespace zqtest
