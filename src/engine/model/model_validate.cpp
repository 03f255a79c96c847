// Refuses models that the engine cannot run safely. The loader checks each
// count on its own; the relations between the blocks are checked here, since
// the feature front end, the windowed network and the clustering size their
// buffers from different fields and would otherwise read or write outside
// them (or, with 2 x margin >= window length, never finish the windowing).
#include <cmath>

#include "engine/model/frame_geometry.h"
#include "engine/model/model.h"
#include "engine/model/model_validate.h"

namespace {

bool matrix_usable(const zq_matrix_t *matrix)
{
    return matrix && matrix->weights && matrix->bias && matrix->output_dim > 0 && matrix->input_dim > 0 &&
           matrix->input_dim <= ZQ_MATRIX_MAX_INPUTS;
}

// Hidden size H of a layer fed with rows of `input_width` values, or 0 when
// a matrix is unusable or the layer breaks the shape rule.
int32_t layer_hidden_size(const zq_lstm_weights_t *layer, int32_t input_width)
{
    if (!layer || !matrix_usable(layer->input_weights) || !matrix_usable(layer->recurrent_weights)) return 0;
    return zq_lstm_layer_hidden(layer, input_width);
}

bool network_usable(const zq_network_weights_t *network)
{
    if (!network || !network->cmvn || network->cmvn->dim != ZQ_NUM_MEL_BANDS) return false;
    if (network->num_layers < 1 || !network->forward_layers || !network->backward_layers) return false;

    int32_t input_width = ZQ_FEATURE_WIDTH;
    int32_t first_hidden = 0;
    for (int32_t i = 0; i < network->num_layers; ++i) {
        const int32_t forward = layer_hidden_size(network->forward_layers[i], input_width);
        const int32_t backward = layer_hidden_size(network->backward_layers[i], input_width);
        if (forward == 0 || backward != forward) return false;
        if (i == 0) first_hidden = forward;
        if (forward > first_hidden) return false; // one backward row of H0 serves every layer
        input_width = forward;
    }
    if (!matrix_usable(network->output) || network->output->input_dim != input_width) return false;

    // Every later window must end beyond the one before it, and no window
    // may be longer than the frames of the longest buffer a call can take.
    return network->window_margin > 0 &&
           2 * static_cast<int64_t>(network->window_margin) < network->window_length &&
           network->window_length <= ZQ_MAX_WINDOW_LENGTH;
}

// Thresholds the clustering compares distances with: NaN or an infinity
// would make every comparison come out the same way. The reference cluster
// starts from the first `dim` values of the reference, unnormalised: their
// sum of squares, summed in float in index order as the centroid's
// renormalisation sums it, must be finite. That bounds every value and the
// norm by 2^64, so their dot products with unit embeddings stay far from
// overflow, and a weighted mean that moves the centroid, lying between it and
// an embedding, still has a finite sum of squares when it is renormalised.
// The values past `dim` are never read and are not checked.
bool clustering_usable(const zq_clustering_params_t *clustering, int32_t dim)
{
    float squares = 0.0f;
    for (int32_t i = 0; i < dim; ++i) squares = squares + clustering->reference[i] * clustering->reference[i];
    return std::isfinite(clustering->merge_threshold) && std::isfinite(clustering->reassign_threshold) &&
           std::isfinite(clustering->online_threshold) && std::isfinite(clustering->reference_threshold) &&
           std::isfinite(squares);
}

} // namespace

int32_t zq_lstm_layer_hidden(const zq_lstm_weights_t *layer, int32_t input_width)
{
    if (!layer || !layer->input_weights || !layer->recurrent_weights) return 0;
    const int32_t hidden = layer->recurrent_weights->input_dim;
    const int64_t gate_rows = 3 * static_cast<int64_t>(hidden);
    if (hidden < 1 || layer->input_weights->input_dim != input_width) return 0;
    if (layer->input_weights->output_dim != gate_rows || layer->recurrent_weights->output_dim != gate_rows) return 0;
    return hidden;
}

zq_status_t zq_model_validate(const zq_model_t *model)
{
    if (!model || !network_usable(model->network) || !model->clustering) return ZQ_STATUS_INVALID_ARGUMENT;
    const zq_clustering_params_t *clustering = model->clustering;
    // The clustering seeds its reference cluster from the first D values.
    const int32_t dim = model->network->output->output_dim;
    if (!clustering->reference || clustering->reference_dim < dim || !clustering_usable(clustering, dim)) {
        return ZQ_STATUS_INVALID_ARGUMENT;
    }
    return ZQ_STATUS_SUCCESS;
}
