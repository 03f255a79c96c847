// Creation and release of the engine's runtime objects. Every create clears
// its out-pointer first and sets it only on success; every free accepts null
// and partly built objects.
#include "engine/runtime.h"

#include "common/alloc.h"
#include "engine/clustering/cluster.h"
#include "engine/network/dense.h"

// Allocates the empty transform object and writes the result straight into *out, which is null
// exactly when OUT_OF_MEMORY is returned.
zq_status_t zq_fft_create(zq_fft_t **out)
{
    *out = zq_mem_new<zq_fft_t>();
    return *out ? ZQ_STATUS_SUCCESS : ZQ_STATUS_OUT_OF_MEMORY;
}

void zq_fft_free(zq_fft_t *fft) { zq_mem_free(fft); }

// The overlap buffer holds the ZQ_FRAME_LENGTH - hop_length samples one frame shares with the
// next, e.g. 256 floats for a hop of 256; a hop of 512 or more shares nothing and allocates no
// buffer.
zq_status_t zq_stft_create(int32_t hop_length, zq_stft_t **out)
{
    *out = nullptr;
    auto *stft = zq_mem_new<zq_stft_t>();
    if (!stft) return ZQ_STATUS_OUT_OF_MEMORY;
    stft->hop_length = hop_length;
    if (hop_length < ZQ_FRAME_LENGTH) {
        stft->overlap = zq_mem_new_array<float>(ZQ_FRAME_LENGTH - hop_length);
        if (!stft->overlap) {
            // On any failure the half-built object goes through zq_stft_free, which releases
            // whichever of fft and overlap were made before the node itself.
            zq_stft_free(stft);
            return ZQ_STATUS_OUT_OF_MEMORY;
        }
    }
    // The FFT is created last, after hop_length and overlap are set, so a failure here has both of
    // those to release.
    const zq_status_t status = zq_fft_create(&stft->fft);
    if (status != ZQ_STATUS_SUCCESS) {
        zq_stft_free(stft);
        return status;
    }
    *out = stft;
    return ZQ_STATUS_SUCCESS;
}

void zq_stft_free(zq_stft_t *stft)
{
    if (!stft) return;
    zq_fft_free(stft->fft);
    zq_mem_free(stft->overlap);
    zq_mem_free(stft);
}

zq_status_t zq_feature_extractor_create(int32_t hop_length, zq_feature_extractor_t **out)
{
    *out = nullptr;
    auto *extractor = zq_mem_new<zq_feature_extractor_t>();
    if (!extractor) return ZQ_STATUS_OUT_OF_MEMORY;
    extractor->hop_length = hop_length;
    extractor->last_sample = 0;
    // The STFT gets the extractor's own hop, so the two always agree; its failure status,
    // including one from its FFT, is passed up unchanged.
    const zq_status_t status = zq_stft_create(hop_length, &extractor->stft);
    if (status != ZQ_STATUS_SUCCESS) {
        zq_feature_extractor_free(extractor);
        return status;
    }
    *out = extractor;
    return ZQ_STATUS_SUCCESS;
}

void zq_feature_extractor_free(zq_feature_extractor_t *extractor)
{
    if (!extractor) return;
    zq_stft_free(extractor->stft);
    zq_mem_free(extractor);
}

// Wraps a model matrix by pointer: the matrix stays with the model, while the packed re-layout
// belongs to this object and is released by zq_dense_free.
zq_status_t zq_dense_create(const zq_matrix_t *matrix, uint8_t accumulate, zq_dense_t **out)
{
    *out = nullptr;
    auto *dense = zq_mem_new<zq_dense_t>();
    if (!dense) return ZQ_STATUS_OUT_OF_MEMORY;
    dense->matrix = matrix;
    dense->accumulate = accumulate;
    const zq_status_t status = zq_packed_matrix_create(matrix, &dense->packed);
    if (status != ZQ_STATUS_SUCCESS) {
        zq_dense_free(dense);
        return status;
    }
    *out = dense;
    return ZQ_STATUS_SUCCESS;
}

void zq_dense_free(zq_dense_t *dense)
{
    if (!dense) return;
    zq_packed_matrix_free(dense->packed);
    zq_mem_free(dense);
}

zq_status_t zq_lstm_create(const zq_lstm_weights_t *weights, zq_lstm_t **out)
{
    *out = nullptr;
    auto *lstm = zq_mem_new<zq_lstm_t>();
    if (!lstm) return ZQ_STATUS_OUT_OF_MEMORY;
    lstm->weights = weights;
    // Both state vectors, hidden and cell, are sized by the recurrent matrix's input width.
    const int32_t hidden_size = weights->recurrent_weights->input_dim;
    // status starts as OUT_OF_MEMORY and each step runs only after the one before it succeeded, so
    // every failure reaches the single cleanup below with its own status.
    zq_status_t status = ZQ_STATUS_OUT_OF_MEMORY;
    lstm->hidden = zq_mem_new_array<int16_t>(hidden_size);
    if (lstm->hidden) lstm->cell = zq_mem_new_array<int16_t>(hidden_size);
    // The input projection overwrites its output (accumulate 0) and the recurrent projection adds
    // to its own (accumulate 1).
    if (lstm->cell) status = zq_dense_create(weights->input_weights, 0, &lstm->input_projection);
    if (status == ZQ_STATUS_SUCCESS)
        status = zq_dense_create(weights->recurrent_weights, 1, &lstm->recurrent_projection);
    if (status != ZQ_STATUS_SUCCESS) {
        zq_lstm_free(lstm);
        return status;
    }
    *out = lstm;
    return ZQ_STATUS_SUCCESS;
}

void zq_lstm_free(zq_lstm_t *lstm)
{
    if (!lstm) return;
    zq_dense_free(lstm->recurrent_projection);
    zq_dense_free(lstm->input_projection);
    zq_mem_free(lstm->cell);
    zq_mem_free(lstm->hidden);
    zq_mem_free(lstm);
}

zq_status_t zq_network_create(const zq_network_weights_t *weights, zq_network_t **out)
{
    *out = nullptr;
    auto *network = zq_mem_new<zq_network_t>();
    if (!network) return ZQ_STATUS_OUT_OF_MEMORY;
    // weights is stored before anything else is allocated so that zq_network_free can read
    // num_layers from a partly built network.
    network->weights = weights;
    zq_status_t status = ZQ_STATUS_OUT_OF_MEMORY;
    network->forward_states = zq_mem_new_array<zq_lstm_t *>(weights->num_layers);
    if (network->forward_states) network->backward_states = zq_mem_new_array<zq_lstm_t *>(weights->num_layers);
    if (network->backward_states) {
        status = ZQ_STATUS_SUCCESS;
        // The loop stops at the first failed layer; layer i's forward state is created before its
        // backward one, so a failure can leave that layer with only a forward state.
        for (int32_t i = 0; i < weights->num_layers && status == ZQ_STATUS_SUCCESS; ++i) {
            status = zq_lstm_create(weights->forward_layers[i], &network->forward_states[i]);
            if (status == ZQ_STATUS_SUCCESS)
                status = zq_lstm_create(weights->backward_layers[i], &network->backward_states[i]);
        }
    }
    // The output layer is created only once every layer state exists.
    if (status == ZQ_STATUS_SUCCESS) status = zq_dense_create(weights->output, 0, &network->output_layer);
    if (status != ZQ_STATUS_SUCCESS) {
        zq_network_free(network);
        return status;
    }
    *out = network;
    return ZQ_STATUS_SUCCESS;
}

void zq_network_free(zq_network_t *network)
{
    if (!network) return;
    zq_dense_free(network->output_layer);
    // A network without weights counts as having zero layers, so only the two pointer arrays and
    // the node are freed.
    const int32_t layers = network->weights ? network->weights->num_layers : 0;
    // Each array's layer states are freed before the array itself, and an array that was never
    // allocated is not walked.
    if (network->forward_states)
        for (int32_t i = 0; i < layers; ++i) zq_lstm_free(network->forward_states[i]);
    zq_mem_free(network->forward_states);
    if (network->backward_states)
        for (int32_t i = 0; i < layers; ++i) zq_lstm_free(network->backward_states[i]);
    zq_mem_free(network->backward_states);
    zq_mem_free(network);
}

zq_status_t zq_cluster_list_create(zq_cluster_list_t **out)
{
    *out = zq_mem_new<zq_cluster_list_t>();
    return *out ? ZQ_STATUS_SUCCESS : ZQ_STATUS_OUT_OF_MEMORY;
}

void zq_int_vector_free(zq_int_vector_t *vector)
{
    if (!vector) return;
    zq_mem_free(vector->data);
    zq_mem_free(vector);
}

void zq_cluster_list_clear(zq_cluster_list_t *list)
{
    if (!list) return;
    // Walks from head, the newest cluster, along next toward the oldest, freeing each cluster's
    // centroid, frame vector and node.
    zq_cluster_t *cluster = list->head;
    while (cluster) {
        // next is read before the node is freed, since the node is gone after this iteration.
        zq_cluster_t *older = cluster->next;
        zq_mem_free(cluster->centroid);
        zq_int_vector_free(cluster->frames);
        zq_mem_free(cluster);
        cluster = older;
    }
    // The list stays usable afterwards: count 0, head and tail null.
    list->count = 0;
    list->head = nullptr;
    list->tail = nullptr;
}

void zq_cluster_list_free(zq_cluster_list_t *list)
{
    // All clusters are released before the list node itself is freed.
    zq_cluster_list_clear(list);
    zq_mem_free(list);
}

zq_status_t zq_clusterer_create(const zq_clustering_params_t *params, zq_clusterer_t **out)
{
    *out = nullptr;
    auto *clusterer = zq_mem_new<zq_clusterer_t>();
    if (!clusterer) return ZQ_STATUS_OUT_OF_MEMORY;
    // params is borrowed from the caller and stored only after the cluster list exists; a failed
    // list leaves nothing but the clusterer node, which is freed directly.
    const zq_status_t status = zq_cluster_list_create(&clusterer->clusters);
    if (status != ZQ_STATUS_SUCCESS) {
        zq_mem_free(clusterer);
        return status;
    }
    clusterer->params = params;
    *out = clusterer;
    return ZQ_STATUS_SUCCESS;
}

void zq_clusterer_free(zq_clusterer_t *clusterer)
{
    if (!clusterer) return;
    zq_cluster_list_free(clusterer->clusters);
    zq_mem_free(clusterer);
}
