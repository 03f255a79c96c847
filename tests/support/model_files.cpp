/*
 * Builds tiny random models and records where each int32 count field sits in their serialized
 * bytes. A test can then look a field up by name and overwrite it in place with a little-endian
 * value.
 */
#include "support/model_files.h"

#include <stdexcept>

namespace zqtest {

zqtools::Model tiny_model(int32_t num_layers, uint64_t seed)
{
    zqtools::Shape shape;
    shape.num_layers = num_layers;
    shape.hidden = 4;
    shape.embedding = 3;
    shape.window_length = 10;
    shape.window_margin = 2;
    return zqtools::random_model(shape, seed);
}

std::vector<CountField> count_fields(const zqtools::Model &model)
{
    std::vector<CountField> fields;
    size_t offset = 11; // magic and version
    fields.push_back({"cmvn.dim", offset});
    // The dim field is followed by four bytes per mean value.
    offset += 4 + 4 * model.cmvn_mean.size();
    fields.push_back({"num_layers", offset});
    offset += 4;
    auto matrix = [&](const std::string &name, const zqtools::Matrix &m) {
        fields.push_back({name + ".input_dim", offset});
        fields.push_back({name + ".output_dim", offset + 4});
        // Each matrix is two int32 dims, then one byte per bias and weight element. A matrix with
        // 4 biases and 16 weights puts the next field 28 bytes further on.
        offset += 8 + m.bias.size() + m.weights.size();
    };
    // Forward layers come before backward ones, and each layer is written as its input matrix
    // followed by its recurrent one.
    for (const char *direction : {"forward", "backward"}) {
        const auto &layers = std::string(direction) == "forward" ? model.forward : model.backward;
        for (size_t i = 0; i < layers.size(); ++i) {
            const std::string prefix = std::string(direction) + "[" + std::to_string(i) + "]";
            matrix(prefix + ".input", layers[i].input);
            matrix(prefix + ".recurrent", layers[i].recurrent);
        }
    }
    matrix("output", model.output);
    fields.push_back({"window_length", offset});
    fields.push_back({"window_margin", offset + 4});
    offset += 8 + 16; // the two window fields and four thresholds
    fields.push_back({"reference_dim", offset});
    return fields;
}

size_t count_field_offset(const zqtools::Model &model, const std::string &name)
{
    for (const auto &field : count_fields(model))
        if (field.name == name) return field.offset;
    throw std::invalid_argument("no count field " + name);
}

void patch_i32(std::vector<uint8_t> &bytes, size_t offset, int32_t value)
{
    const auto u = static_cast<uint32_t>(value);
    // Stores the low byte first, so 0x01020304 becomes 04 03 02 01. at() throws std::out_of_range
    // when the four bytes run past the end.
    for (int i = 0; i < 4; ++i) bytes.at(offset + i) = static_cast<uint8_t>(u >> (8 * i));
}

} // namespace zqtest
