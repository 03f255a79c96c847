// The bidirectional LSTM network: feature rows in, one unit-length float
// embedding per frame out, computed over overlapping windows of frames.
#pragma once

#include <cstdint>

#include "engine/kernels/dense.h"
#include "engine/model/model.h"
#include "engine/network/lstm.h"
#include "zq_quelda.h"

struct zq_network_t {
    const zq_network_weights_t *weights;
    zq_dense_t *output_layer;
    zq_lstm_t **backward_states;
    zq_lstm_t **forward_states;
};

zq_status_t zq_network_create(const zq_network_weights_t *weights, zq_network_t **out);
void zq_network_free(zq_network_t *network);

// zq_cmvn_apply in place with the network model's CMVN block, over `rows`
// rows of 40 features. A block whose dim is not 40 leaves the features as
// they are (the engine refuses such a model when it is created), so nothing
// outside the buffer is ever touched.
void zq_network_normalize(zq_network_t *network, int16_t *features, int32_t rows);

// Embeddings of all frames: `features` holds num_frames rows of F values (F
// the input width of the first layer), `embeddings` receives num_frames rows
// of D floats (D the output width of the output matrix). The frames are cut
// into windows of window_length frames that overlap by 2 window_margin
// frames; of every overlap the earlier window keeps the first half and the
// later window the second. Returns SUCCESS, OUT_OF_MEMORY (embeddings then
// partly written), or INVALID_ARGUMENT for num_frames < 1 or a network whose
// shapes do not fit together (the model check refuses such models first).
zq_status_t zq_network_embed(zq_network_t *network, const int16_t *features, int32_t num_frames,
                             float *embeddings);

// One window: the embeddings of num_frames rows computed from zeroed layer
// states. Zeroes the layer states before it starts, whatever a failed earlier
// window left, and again when it succeeds. Statuses as zq_network_embed.
zq_status_t zq_network_forward(zq_network_t *network, const int16_t *features, int32_t num_frames,
                               float *embeddings);
