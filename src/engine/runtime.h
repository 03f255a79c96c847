// Runtime objects owned by an engine. They point into the model (weights,
// matrices, clustering block) without owning it.
#pragma once

#include <cstdint>

#include "engine/model/model.h"
#include "zq_quelda.h"

constexpr int32_t ZQ_FRAME_LENGTH = 512; // samples per engine frame (32 ms)
constexpr int32_t ZQ_HOP_LENGTH = 256;   // samples per hop; two hops per frame
constexpr int32_t ZQ_NUM_MEL_BANDS = 40; // features per hop
constexpr int32_t ZQ_FEATURE_WIDTH = 2 * ZQ_NUM_MEL_BANDS; // features per frame

struct zq_fft_t {
    int32_t unused; // the transform works from constant tables
};

struct zq_stft_t {
    int32_t hop_length;
    float *overlap; // 512 - hop_length samples, null when hop_length >= 512
    zq_fft_t *fft;
};

struct zq_feature_extractor_t {
    int32_t hop_length;
    int16_t last_sample;
    zq_stft_t *stft;
};

struct zq_packed_matrix_t; // engine/network/dense.h

struct zq_dense_t {
    const zq_matrix_t *matrix;
    uint8_t accumulate; // 0: overwrite the output, 1: add to it
    // The matrix re-laid for the vector kernels, owned; null when the matrix
    // is not packable (the generic kernel then reads `matrix` directly).
    zq_packed_matrix_t *packed;
};

struct zq_lstm_t {
    const zq_lstm_weights_t *weights;
    int16_t *hidden; // H, Q10
    int16_t *cell;   // H, Q10
    zq_dense_t *input_projection;
    zq_dense_t *recurrent_projection;
};

struct zq_network_t {
    const zq_network_weights_t *weights;
    zq_dense_t *output_layer;
    zq_lstm_t **backward_states;
    zq_lstm_t **forward_states;
};

struct zq_cluster_t;

struct zq_cluster_list_t {
    int32_t count;
    zq_cluster_t *head; // newest
    zq_cluster_t *tail; // oldest
};

struct zq_clusterer_t {
    const zq_clustering_params_t *params;
    zq_cluster_list_t *clusters;
};

struct zq_quelda {
    zq_feature_extractor_t *feature_extractor;
    zq_model_t *model;
    zq_network_t *network;
    zq_clusterer_t *clusterer;
};

zq_status_t zq_feature_extractor_create(int32_t hop_length, zq_feature_extractor_t **out);
void zq_feature_extractor_free(zq_feature_extractor_t *extractor);
zq_status_t zq_stft_create(int32_t hop_length, zq_stft_t **out);
void zq_stft_free(zq_stft_t *stft);
zq_status_t zq_fft_create(zq_fft_t **out);
void zq_fft_free(zq_fft_t *fft);
zq_status_t zq_network_create(const zq_network_weights_t *weights, zq_network_t **out);
void zq_network_free(zq_network_t *network);
zq_status_t zq_lstm_create(const zq_lstm_weights_t *weights, zq_lstm_t **out);
void zq_lstm_free(zq_lstm_t *lstm);
zq_status_t zq_dense_create(const zq_matrix_t *matrix, uint8_t accumulate, zq_dense_t **out);
void zq_dense_free(zq_dense_t *dense);
zq_status_t zq_clusterer_create(const zq_clustering_params_t *params, zq_clusterer_t **out);
void zq_clusterer_free(zq_clusterer_t *clusterer);
zq_status_t zq_cluster_list_create(zq_cluster_list_t **out);
void zq_cluster_list_clear(zq_cluster_list_t *list);
void zq_cluster_list_free(zq_cluster_list_t *list);
