// Writes Quelda model files (.zq): from given parameters, or random weights of
// a given shape from a seed. Used by the tests, the benchmarks and the demo
// model.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zqtools {

struct Matrix {
    int32_t input_dim = 0;
    int32_t output_dim = 0;
    std::vector<int8_t> bias;    // output_dim
    std::vector<int8_t> weights; // output_dim rows of input_dim
};

struct Layer {
    Matrix input;
    Matrix recurrent;
};

struct Model {
    std::vector<int16_t> cmvn_mean;  // dim values
    std::vector<int16_t> cmvn_scale; // dim values, Q10
    std::vector<Layer> forward;
    std::vector<Layer> backward;
    Matrix output;
    int32_t window_length = 200;
    int32_t window_margin = 10;
    float merge_threshold = 0.3f;
    float reassign_threshold = 0.3f;
    float online_threshold = 0.2f;
    float reference_threshold = 0.1f;
    std::vector<float> reference;
};

struct Shape {
    int32_t num_layers = 2;
    int32_t hidden = 128;
    int32_t embedding = 64;
    int32_t window_length = 200;
    int32_t window_margin = 10;
    int32_t weight_range = 24; // weights drawn from [-range, range]
};

// A matrix of the given size filled with zeros.
Matrix zero_matrix(int32_t input_dim, int32_t output_dim);

// A model of the given shape with random weights from `seed`: CMVN mean 0 and
// scale 1.0, biases and weights uniform in [-weight_range, weight_range], a
// random unit reference vector.
Model random_model(const Shape &shape, uint64_t seed);

// The file bytes of a model, in file order.
std::vector<uint8_t> serialize(const Model &model);

// Writes bytes to a file; false when it cannot be written.
bool write_file(const std::string &path, const std::vector<uint8_t> &bytes);

} // namespace zqtools
