/*
 * Runs a stack of bidirectional LSTM layers over rows of features and turns the last layer's
 * output into float embeddings, one row of D values per frame. zq_network_create builds a forward
 * and a backward zq_lstm_t per layer and the output projection, all borrowing the model's weights.
 * zq_network_forward runs one window: it checks the shapes and zeroes every state. run_window then
 * passes each layer's forward direction over the frames, adds the backward direction into the same
 * rows and feeds the sum to the next layer, and finally projects to D values. zq_network_embed
 * covers long inputs with overlapping windows of W frames. zq_network_normalize applies the
 * model's CMVN in place.
 */
#include "engine/network/network.h"

#include <cstring>
#include <utility>

#include "common/alloc.h"
#include "engine/features/cmvn.h"
#include "engine/kernels/dense.h"
#include "engine/kernels/float_kernels.h"
#include "engine/kernels/kernels.h"
#include "engine/model/frame_geometry.h"
#include "engine/model/model_validate.h"
#include "engine/network/lstm.h"

namespace {

// Reads H without checks, so it is used only on layers already known to have a recurrent matrix.
int32_t hidden_of(const zq_lstm_weights_t *layer) { return layer->recurrent_weights->input_dim; }

// A null layer or a broken matrix gives 0, which never matches here, since callers pass a hidden
// of at least 1.
bool layer_ok(const zq_lstm_weights_t *layer, int32_t inputs, int32_t hidden)
{
    return zq_lstm_layer_hidden(layer, inputs) == hidden;
}

// Every buffer of a window is sized from these relations; the model check
// refuses models that break them, and this keeps the network within its
// buffers even for records built some other way.
bool shapes_ok(const zq_network_t *network)
{
    const zq_network_weights_t *w = network->weights;
    if (!w || w->num_layers < 1 || !w->forward_layers || !w->backward_layers || !w->output) return false;
    if (!network->forward_states || !network->backward_states || !network->output_layer) return false;
    if (!w->forward_layers[0] || !w->forward_layers[0]->input_weights || !w->forward_layers[0]->recurrent_weights)
        return false;
    const int32_t first_hidden = hidden_of(w->forward_layers[0]);
    // first_hidden sizes the window's buffers. The bound keeps 3 × H, the projected row width
    // computed in int32, in range: 715827882 × 3 = 2147483646.
    if (first_hidden < 1 || first_hidden > INT32_MAX / 3) return false;
    int32_t inputs = w->forward_layers[0]->input_weights->input_dim;
    if (inputs < 1) return false;
    for (int32_t i = 0; i < w->num_layers; ++i) {
        if (!w->forward_layers[i] || !w->forward_layers[i]->recurrent_weights) return false;
        const int32_t hidden = hidden_of(w->forward_layers[i]);
        // Layers may only narrow, never grow past the first. The backward and projected buffers
        // are allocated once for first_hidden and reused by every layer.
        if (hidden < 1 || hidden > first_hidden) return false;
        if (!layer_ok(w->forward_layers[i], inputs, hidden) || !layer_ok(w->backward_layers[i], inputs, hidden))
            return false;
        if (!network->forward_states[i] || !network->backward_states[i]) return false;
        inputs = hidden;
    }
    // The output matrix must take the last layer's width, and D of at least 1 keeps every output
    // row non-empty.
    return w->output->input_dim == inputs && w->output->output_dim >= 1;
}

// Called around every window so that no window starts from recurrence state left by another.
void reset_states(zq_network_t *network)
{
    for (int32_t i = 0; i < network->weights->num_layers; ++i) {
        zq_lstm_reset(network->forward_states[i]);
        zq_lstm_reset(network->backward_states[i]);
    }
}

// The buffers of one window, released on every way out (the last declared
// first).
struct WindowBuffers {
    zq_owned<int16_t[]> output;       // n rows of D output projections
    zq_owned<int16_t[]> projected;    // n rows of input projections (3H each)
    zq_owned<int16_t[]> backward;     // one row of the backward direction
    zq_owned<int16_t[]> layer_output; // n rows of the current layer's width
    zq_owned<int16_t[]> layer_input;  // previous layer's output (null for the first layer)
};

// One direction of one layer over the window: the input projections of all
// frames first (they do not depend on the recurrence), then the steps.
zq_status_t run_forward(zq_lstm_t *lstm, int32_t n, const int16_t *x, int32_t x_width, int16_t *projected,
                        int16_t *out)
{
    const int32_t h = zq_lstm_hidden_size(lstm);
    // All n input projections depend only on x, so they are computed before any step. Row t starts
    // at t × 3H.
    zq_dense_apply_rows(lstm->input_projection, n, x, x_width, projected, 3 * h);
    for (int32_t t = 0; t < n; ++t) {
        const zq_status_t status = zq_lstm_step_projected(lstm, projected + static_cast<int64_t>(t) * 3 * h,
                                                          out + static_cast<int64_t>(t) * h);
        if (status != ZQ_STATUS_SUCCESS) return status;
    }
    return ZQ_STATUS_SUCCESS;
}

// The backward direction, added with saturation into the forward outputs
// frame by frame.
zq_status_t run_backward(zq_lstm_t *lstm, int32_t n, const int16_t *x, int32_t x_width, int16_t *projected,
                         int16_t *backward, int16_t *out)
{
    const int32_t h = zq_lstm_hidden_size(lstm);
    const zq_kernel_table_t &kernels = zq_kernels();
    // Overwrites the projections of the forward direction, which has already consumed them.
    zq_dense_apply_rows(lstm->input_projection, n, x, x_width, projected, 3 * h);
    // Runs from the last frame to the first. Each step's H values land in the single backward row
    // and are then added into row t of out, which already holds that frame's forward output.
    for (int32_t t = n - 1; t >= 0; --t) {
        const zq_status_t status =
            zq_lstm_step_projected(lstm, projected + static_cast<int64_t>(t) * 3 * h, backward);
        if (status != ZQ_STATUS_SUCCESS) return status;
        kernels.add_saturate(h, out + static_cast<int64_t>(t) * h, backward);
    }
    return ZQ_STATUS_SUCCESS;
}

zq_status_t run_window(zq_network_t *network, const int16_t *features, int32_t n, float *embeddings)
{
    const zq_network_weights_t *w = network->weights;
    const int32_t first_hidden = hidden_of(w->forward_layers[0]);
    const int32_t dim = w->output->output_dim;
    WindowBuffers buffers;
    // Sized for the first, widest layer so that they fit every later layer too. For example, with
    // n = 100 and H0 = 64, projected holds 100 × 192 values.
    buffers.layer_output.reset(zq_mem_new_array<int16_t>(static_cast<int64_t>(n) * first_hidden));
    buffers.backward.reset(zq_mem_new_array<int16_t>(first_hidden));
    buffers.projected.reset(zq_mem_new_array<int16_t>(static_cast<int64_t>(n) * 3 * first_hidden));
    if (!buffers.layer_output || !buffers.backward || !buffers.projected) return ZQ_STATUS_OUT_OF_MEMORY;

    const int16_t *x = features;
    // The first layer reads feature rows of its input matrix's width; later layers read the
    // previous layer's output rows.
    int32_t x_width = w->forward_layers[0]->input_weights->input_dim;
    for (int32_t i = 0; i < w->num_layers; ++i) {
        // Both directions read the same x. The forward pass must fill layer_output before the
        // backward pass adds onto it.
        zq_status_t status = run_forward(network->forward_states[i], n, x, x_width, buffers.projected.get(),
                                         buffers.layer_output.get());
        if (status == ZQ_STATUS_SUCCESS)
            status = run_backward(network->backward_states[i], n, x, x_width, buffers.projected.get(),
                                  buffers.backward.get(), buffers.layer_output.get());
        if (status != ZQ_STATUS_SUCCESS) return status;
        buffers.layer_input.reset();
        if (i + 1 < w->num_layers) {
            // The finished output becomes the next layer's input. Moving it leaves layer_output
            // null until a buffer of the next layer's width replaces it.
            buffers.layer_input = std::move(buffers.layer_output);
            x = buffers.layer_input.get();
            x_width = hidden_of(w->forward_layers[i]);
            buffers.layer_output.reset(
                zq_mem_new_array<int16_t>(static_cast<int64_t>(n) * hidden_of(w->forward_layers[i + 1])));
            if (!buffers.layer_output) return ZQ_STATUS_OUT_OF_MEMORY;
        }
    }
    // Scratch the output projection no longer needs is released before the output buffer is
    // allocated, which lowers peak memory.
    buffers.backward.reset();
    buffers.projected.reset();

    buffers.output.reset(zq_mem_new_array<int16_t>(static_cast<int64_t>(n) * dim));
    if (!buffers.output) return ZQ_STATUS_OUT_OF_MEMORY;
    // Equals the last layer's H, as shapes_ok requires.
    const int32_t last_hidden = w->output->input_dim;
    zq_dense_apply_rows(network->output_layer, n, buffers.layer_output.get(), last_hidden, buffers.output.get(),
                        dim);
    // Each row of D Q10 values becomes D floats, so the caller's embeddings must hold n × D.
    for (int32_t t = 0; t < n; ++t)
        zq_embedding_from_q10(dim, buffers.output.get() + static_cast<int64_t>(t) * dim,
                              embeddings + static_cast<int64_t>(t) * dim);
    return ZQ_STATUS_SUCCESS;
}

} // namespace

zq_status_t zq_network_forward(zq_network_t *network, const int16_t *features, int32_t num_frames,
                               float *embeddings)
{
    // Below one frame there would be nothing to run and the buffers would be empty.
    if (num_frames < 1 || !shapes_ok(network)) return ZQ_STATUS_INVALID_ARGUMENT;
    // A failed window leaves the states wherever it stopped; start clean.
    reset_states(network);
    const zq_status_t status = run_window(network, features, num_frames, embeddings);
    // After a successful window the states are zeroed again, so the network rests in its initial
    // state between successful calls.
    if (status == ZQ_STATUS_SUCCESS) reset_states(network);
    return status;
}

zq_status_t zq_network_embed(zq_network_t *network, const int16_t *features, int32_t num_frames, float *embeddings)
{
    if (num_frames < 1 || !shapes_ok(network)) return ZQ_STATUS_INVALID_ARGUMENT;
    const zq_network_weights_t *w = network->weights;
    // Read into int64 so that 2 × margin and the frame-offset products cannot overflow.
    const int64_t length = w->window_length;
    const int64_t margin = w->window_margin;
    // 2B < W makes every window end beyond the previous one.
    if (length < 1 || margin < 0 || 2 * margin >= length) return ZQ_STATUS_INVALID_ARGUMENT;
    const int64_t width = w->forward_layers[0]->input_weights->input_dim;
    const int64_t dim = w->output->output_dim;

    // No window holds more frames than the call has.
    const int64_t first = length < num_frames ? length : num_frames;
    // One buffer serves every window, since no window spans more than min(W, N) frames.
    float *window = zq_mem_new_array<float>(first * dim);
    if (!window) return ZQ_STATUS_OUT_OF_MEMORY;

    zq_status_t status = zq_network_forward(network, features, static_cast<int32_t>(first), window);
    if (status == ZQ_STATUS_SUCCESS) std::memcpy(embeddings, window, sizeof(float) * first * dim);

    int64_t end_of_last = length;
    while (status == ZQ_STATUS_SUCCESS && end_of_last < num_frames) {
        // Example with W = 200, B = 20 and N = 500. The first window is [0, 200). The next is
        // [160, 360), whose outputs from frame 180 on are kept, replacing frames 180 to 199. The
        // last is [320, 500), cut at N, which writes frames 340 to 499.
        const int64_t start = end_of_last - 2 * margin;
        const int64_t nominal_end = start + length;
        const int64_t end = nominal_end < num_frames ? nominal_end : num_frames;
        // Feature rows are width values long, so window start row `start` begins at start × width.
        status = zq_network_forward(network, features + start * width, static_cast<int32_t>(end - start), window);
        if (status != ZQ_STATUS_SUCCESS) break;
        // The window's first B outputs are dropped; the rest replace the
        // previous window's last B outputs and fill the new frames.
        std::memcpy(embeddings + (start + margin) * dim, window + margin * dim,
                    sizeof(float) * (end - start - margin) * dim);
        // A window that reaches N has written every remaining frame; starting another would begin
        // inside it.
        if (nominal_end >= num_frames) break;
        end_of_last = end;
    }
    zq_mem_free(window);
    return status;
}

zq_status_t zq_network_create(const zq_network_weights_t *weights, zq_network_t **out)
{
    return zq_mem_build(out, zq_network_free, [weights](zq_network_t *network) {
        network->weights = weights;
        // Both arrays hold one LSTM per layer. Creation stops at the first failing layer and
        // returns its status.
        network->forward_states = zq_mem_new_array<zq_lstm_t *>(weights->num_layers);
        if (!network->forward_states) return ZQ_STATUS_OUT_OF_MEMORY;
        network->backward_states = zq_mem_new_array<zq_lstm_t *>(weights->num_layers);
        if (!network->backward_states) return ZQ_STATUS_OUT_OF_MEMORY;
        for (int32_t i = 0; i < weights->num_layers; ++i) {
            zq_status_t status = zq_lstm_create(weights->forward_layers[i], &network->forward_states[i]);
            if (status == ZQ_STATUS_SUCCESS)
                status = zq_lstm_create(weights->backward_layers[i], &network->backward_states[i]);
            if (status != ZQ_STATUS_SUCCESS) return status;
        }
        return zq_dense_create(weights->output, 0, &network->output_layer);
    });
}

void zq_network_free(zq_network_t *network)
{
    if (!network) return;
    zq_dense_free(network->output_layer);
    // Without weights the layer count is unknown, so only the arrays themselves are released.
    const int32_t layers = network->weights ? network->weights->num_layers : 0;
    if (network->forward_states)
        for (int32_t i = 0; i < layers; ++i) zq_lstm_free(network->forward_states[i]);
    zq_mem_free(network->forward_states);
    if (network->backward_states)
        for (int32_t i = 0; i < layers; ++i) zq_lstm_free(network->backward_states[i]);
    zq_mem_free(network->backward_states);
    zq_mem_free(network);
}

void zq_network_normalize(zq_network_t *network, int16_t *features, int32_t rows)
{
    const zq_cmvn_t *cmvn = network->weights->cmvn;
    // A CMVN of any other width leaves the features untouched. Otherwise `rows` rows of
    // ZQ_NUM_MEL_BANDS values are normalized in place.
    if (cmvn->dim != ZQ_NUM_MEL_BANDS) return;
    zq_cmvn_apply(cmvn, features, features, rows);
}
