// One LSTM layer with a coupled input/forget gate (f = 1 - i), no peepholes:
// three gate blocks per step, all in fixed point (inputs, cell and hidden
// state Q10, gates Q15, weights Q7).
#pragma once

#include <cstdint>

#include "engine/kernels/dense.h"
#include "engine/model/model.h"
#include "zq_quelda.h"

struct zq_lstm_t {
    const zq_lstm_weights_t *weights;
    int16_t *hidden; // H, Q10
    int16_t *cell;   // H, Q10
    zq_dense_t *input_projection;
    zq_dense_t *recurrent_projection;
};

zq_status_t zq_lstm_create(const zq_lstm_weights_t *weights, zq_lstm_t **out);
void zq_lstm_free(zq_lstm_t *lstm);

// Advances the layer by one frame. x holds input_dim values of the layer's
// input matrix; out receives the H new hidden values (Q10), which are also
// copied into the layer's hidden state. out may be the layer's hidden array
// but must not overlap its cell. Returns SUCCESS; OUT_OF_MEMORY when the
// step's scratch cannot be had, and INVALID_ARGUMENT when the layer's
// matrices do not have 3H outputs each; on failure nothing is changed.
zq_status_t zq_lstm_step(zq_lstm_t *lstm, const int16_t *x, int16_t *out);

// The same step with the input projection already computed: `projected`
// holds the 3H values that zq_dense_apply gives with the layer's input
// projection for this frame's input. Lets a caller project many frames at
// once; the result is identical.
zq_status_t zq_lstm_step_projected(zq_lstm_t *lstm, const int16_t *projected, int16_t *out);

// Zeroes the layer's hidden and cell state.
void zq_lstm_reset(zq_lstm_t *lstm);

// H, the layer width (input_dim of the recurrent matrix).
int32_t zq_lstm_hidden_size(const zq_lstm_t *lstm);
