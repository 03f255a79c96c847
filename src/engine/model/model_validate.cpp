// Refuses models that the engine cannot run safely. The loader checks each
// count on its own; the relations between the blocks are checked here, since
// the feature front end, the windowed network and the clustering size their
// buffers from different fields and would otherwise read or write outside
// them (or, with 2 x margin >= window length, never finish the windowing).
#include <algorithm>
#include <cfloat>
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

// The clustering's distance, (1 - dot) / 2, is made for unit vectors: the
// embeddings and every centroid it renormalises have unit length (within
// the renormalisation's fast inverse square root), so their distances lie in
// [0, 1]. Only the reference cluster starts from the model's values as they
// are, so with n = max(1, length of the reference) every distance of a run
// lies within [(1 - n) / 2, (1 + n) / 2], but for rounding. The model's
// clustering block is refused when:
// - the first D values of the reference hold NaN or an infinity, or their
//   sum of squares, summed in float in index order as the renormalisation
//   sums it, is not finite. That bounds every value and the length by 2^64,
//   so their dot products with unit embeddings stay far from overflow, and a
//   weighted mean that moves the centroid, lying between it and an
//   embedding, still has a finite sum of squares when it is renormalised;
// - that sum of squares is below FLT_MIN (the reference is zero, or its
//   values are so small that their squares are subnormal): such a reference
//   has no direction, lies at 0.5 from every frame, and tells none from
//   another;
// - a threshold is NaN, infinite, or larger in magnitude than 2n: no
//   distance comes near it, so each comparison with it comes out the same
//   way for every frame and pair (a reference or merge threshold of
//   FLT_MAX, or an online threshold of +-FLT_MAX, leaves every frame of
//   every input without a speaker). Within that reach every value is kept,
//   negative ones too (a reference, merge or reassign threshold below every
//   distance turns its test off); the reach, at least twice the largest
//   distance, also keeps a threshold set on the 1 - cos scale (0 to 2).
// The values past D are never read and are not checked.
bool clustering_usable(const zq_clustering_params_t *clustering, int32_t dim)
{
    float squares = 0.0f;
    for (int32_t i = 0; i < dim; ++i) squares = squares + clustering->reference[i] * clustering->reference[i];
    if (!std::isfinite(squares) || squares < FLT_MIN) return false;
    const float reach = 2.0f * std::max(1.0f, std::sqrt(squares));
    // False for NaN and the infinities as well.
    auto within = [reach](float threshold) { return std::fabs(threshold) <= reach; };
    return within(clustering->merge_threshold) && within(clustering->reassign_threshold) &&
           within(clustering->online_threshold) && within(clustering->reference_threshold);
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
