// The checks that a loaded model fits the engine.
#pragma once

#include <cstdint>

#include "engine/model/model.h"
#include "zq_quelda.h"

// The shape rule of an LSTM layer fed with rows of `input_width` values: its
// recurrent matrix takes H inputs, its input matrix `input_width`, and both
// have one row per gate unit (3H). Returns H, or 0 when the layer, one of its
// matrices is missing or the rule is broken (H below 1 included). The model
// check, the network and each layer step all ask this one rule.
int32_t zq_lstm_layer_hidden(const zq_lstm_weights_t *layer, int32_t input_width);

// Checks that the engine can run the model without reading or writing outside
// its arrays: feature width 80, CMVN dim 40, 3H-row gate matrices, matching
// hidden sizes, at most 511 inputs per matrix, reference_dim >= D, 2B < W,
// W at most ZQ_MAX_WINDOW_LENGTH, a reference whose first D values have a
// finite sum of squares of at least FLT_MIN, and finite clustering
// thresholds of magnitude at most 2 x max(1, the reference's length).
// Returns ZQ_STATUS_SUCCESS or ZQ_STATUS_INVALID_ARGUMENT; pushes nothing.
zq_status_t zq_model_validate(const zq_model_t *model);
