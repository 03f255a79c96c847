// Releasing model records. Each free accepts null and a record whose reading
// stopped half-way: null pointers and null entries of the layer arrays are
// skipped.
#include "common/alloc.h"
#include "engine/model/model.h"

// A matrix's arrays are released before the record that holds their pointers, since reading them
// after the record is freed would touch freed memory.
void zq_matrix_free(zq_matrix_t *matrix)
{
    if (!matrix) return;
    zq_mem_free(matrix->weights);
    zq_mem_free(matrix->bias);
    zq_mem_free(matrix);
}

void zq_cmvn_free(zq_cmvn_t *cmvn)
{
    if (!cmvn) return;
    zq_mem_free(cmvn->mean);
    zq_mem_free(cmvn->scale);
    zq_mem_free(cmvn);
}

void zq_lstm_weights_free(zq_lstm_weights_t *weights)
{
    if (!weights) return;
    zq_matrix_free(weights->input_weights);
    zq_matrix_free(weights->recurrent_weights);
    zq_mem_free(weights);
}

namespace {
// Frees the first `count` entries and then the array itself, so the array must have at least
// `count` slots; slots that were never filled are null and are skipped by zq_lstm_weights_free.
void free_layers(zq_lstm_weights_t **layers, int32_t count)
{
    if (!layers) return;
    for (int32_t i = 0; i < count; ++i) zq_lstm_weights_free(layers[i]);
    zq_mem_free(layers);
}
} // namespace

void zq_network_weights_free(zq_network_weights_t *weights)
{
    if (!weights) return;
    zq_matrix_free(weights->output);
    // Both layer arrays are walked with the same num_layers count, so each must have been
    // allocated with that many slots.
    free_layers(weights->backward_layers, weights->num_layers);
    free_layers(weights->forward_layers, weights->num_layers);
    zq_cmvn_free(weights->cmvn);
    zq_mem_free(weights);
}

void zq_clustering_params_free(zq_clustering_params_t *params)
{
    if (!params) return;
    zq_mem_free(params->reference);
    zq_mem_free(params);
}

void zq_model_free(zq_model_t *model)
{
    if (!model) return;
    // The clustering block and the network block are independent, so the order in which they are
    // released does not matter.
    zq_clustering_params_free(model->clustering);
    zq_network_weights_free(model->network);
    zq_mem_free(model);
}
