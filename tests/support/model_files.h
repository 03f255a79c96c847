// Small models and their bytes for the model and engine tests: where each
// count field of a serialized model lies, so that a test can overwrite it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "model_writer/model_writer.h"

namespace zqtest {

// A valid model of the smallest useful shape: hidden size 4, embedding 3,
// window 10 with margin 2.
zqtools::Model tiny_model(int32_t num_layers = 1, uint64_t seed = 7);

struct CountField {
    std::string name; // "cmvn.dim", "forward[1].recurrent.output_dim", "reference_dim", ...
    size_t offset;    // byte offset of the little-endian int32 in the file
};

// Every int32 count field of serialize(model), in file order.
std::vector<CountField> count_fields(const zqtools::Model &model);

// Offset of the count field called `name` (fails the test when absent).
size_t count_field_offset(const zqtools::Model &model, const std::string &name);

void patch_i32(std::vector<uint8_t> &bytes, size_t offset, int32_t value);

} // namespace zqtest
