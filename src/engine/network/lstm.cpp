/*
 * Steps one fixed-point LSTM layer frame by frame. zq_lstm_create gives the layer its hidden and
 * cell arrays and two dense projections built from weights it borrows, and zq_lstm_free releases
 * those but never the weights. Each step checks the shape rule first, so a layer whose matrices
 * disagree is refused before anything is written. It then fills a 3H scratch vector with the input
 * projection, either computed here or supplied by the caller. finish_step adds the recurrent
 * projection of the previous hidden state, activates the three gate blocks in place and lets the
 * cell kernel produce the new cell and hidden values.
 */
#include "engine/network/lstm.h"

#include <cstring>

#include "common/alloc.h"
#include "engine/kernels/kernels.h"
#include "engine/model/model_validate.h"

namespace {

// Both matrices must have 3H outputs, or the gate vector would be overrun.
bool shape_ok(const zq_lstm_t *lstm, int32_t h)
{
    // The input matrix must exist, because its own input_dim is handed to the shape rule. Only H
    // and the two 3H row counts are really tested here.
    const zq_lstm_weights_t *w = lstm->weights;
    return h >= 1 && zq_lstm_layer_hidden(w, w->input_weights->input_dim) == h;
}

// Recurrent projection added onto the input projection already in z, the
// gate activations in place, the cell update and the new hidden state.
void finish_step(zq_lstm_t *lstm, int32_t h, int16_t *z, int16_t *out)
{
    const zq_kernel_table_t &kernels = zq_kernels();
    // This reads the previous hidden state, so it must run before lstm_cell overwrites hidden.
    kernels.dense_rows(lstm->recurrent_projection, 1, lstm->hidden, 0, z, 0);
    // z holds three blocks of h values: input gate at [0, h), candidate at [h, 2h) and output gate
    // at [2h, 3h). The rows of both weight matrices must follow this order.
    kernels.sigmoid(h, z, z);                 // input gate
    kernels.tanh(h, z + h, z + h);            // candidate
    kernels.sigmoid(h, z + 2 * h, z + 2 * h); // output gate
    kernels.lstm_cell(h, z, lstm->cell, out);
    // When out is a separate buffer, the new state is copied back so that the next step's
    // recurrent projection sees it.
    if (out != lstm->hidden) std::memcpy(lstm->hidden, out, sizeof(int16_t) * h);
}

} // namespace

int32_t zq_lstm_hidden_size(const zq_lstm_t *lstm) { return lstm->weights->recurrent_weights->input_dim; }

zq_status_t zq_lstm_step(zq_lstm_t *lstm, const int16_t *x, int16_t *out)
{
    const int32_t h = zq_lstm_hidden_size(lstm);
    if (!shape_ok(lstm, h)) return ZQ_STATUS_INVALID_ARGUMENT;
    // The scratch is taken before any kernel runs, so a failed allocation leaves hidden and cell
    // untouched.
    int16_t *z = zq_mem_new_array<int16_t>(3 * static_cast<int64_t>(h));
    if (!z) return ZQ_STATUS_OUT_OF_MEMORY;
    zq_kernels().dense_rows(lstm->input_projection, 1, x, 0, z, 0);
    finish_step(lstm, h, z, out);
    zq_mem_free(z);
    return ZQ_STATUS_SUCCESS;
}

zq_status_t zq_lstm_step_projected(zq_lstm_t *lstm, const int16_t *projected, int16_t *out)
{
    const int32_t h = zq_lstm_hidden_size(lstm);
    if (!shape_ok(lstm, h)) return ZQ_STATUS_INVALID_ARGUMENT;
    int16_t *z = zq_mem_new_array<int16_t>(3 * static_cast<int64_t>(h));
    if (!z) return ZQ_STATUS_OUT_OF_MEMORY;
    // The row is copied because the gate activations in finish_step work in place, and they must
    // overwrite only scratch, not the caller's projected row.
    std::memcpy(z, projected, sizeof(int16_t) * 3 * h);
    finish_step(lstm, h, z, out);
    zq_mem_free(z);
    return ZQ_STATUS_SUCCESS;
}

void zq_lstm_reset(zq_lstm_t *lstm)
{
    const int32_t h = zq_lstm_hidden_size(lstm);
    // A negative H would turn into a huge byte count for memset.
    if (h < 1) return;
    std::memset(lstm->hidden, 0, sizeof(int16_t) * h);
    std::memset(lstm->cell, 0, sizeof(int16_t) * h);
}

zq_status_t zq_lstm_create(const zq_lstm_weights_t *weights, zq_lstm_t **out)
{
    return zq_mem_build(out, zq_lstm_free, [weights](zq_lstm_t *lstm) {
        lstm->weights = weights;
        // H is taken from the recurrent matrix without a check; the shape rule is only enforced at
        // each step.
        const int32_t hidden_size = weights->recurrent_weights->input_dim;
        lstm->hidden = zq_mem_new_array<int16_t>(hidden_size);
        if (!lstm->hidden) return ZQ_STATUS_OUT_OF_MEMORY;
        lstm->cell = zq_mem_new_array<int16_t>(hidden_size);
        if (!lstm->cell) return ZQ_STATUS_OUT_OF_MEMORY;
        const zq_status_t status = zq_dense_create(weights->input_weights, 0, &lstm->input_projection);
        if (status != ZQ_STATUS_SUCCESS) return status;
        return zq_dense_create(weights->recurrent_weights, 1, &lstm->recurrent_projection);
    });
}

void zq_lstm_free(zq_lstm_t *lstm)
{
    if (!lstm) return;
    // Releases happen in the reverse order of creation.
    zq_dense_free(lstm->recurrent_projection);
    zq_dense_free(lstm->input_projection);
    zq_mem_free(lstm->cell);
    zq_mem_free(lstm->hidden);
    zq_mem_free(lstm);
}
