// Model file records and loader. Every record is allocated zero-filled and
// owns what its pointers point to; after loading the model is read-only.
#pragma once

#include <cstdint>
#include <cstdio>

#include "zq_quelda.h"

// Description of the model file used in error messages.
#define ZQ_MODEL_FILE_DESCRIPTION "Quelda model (.zq)"

struct zq_matrix_t {
    int32_t input_dim;
    int32_t output_dim;
    int8_t *weights; // output_dim rows of input_dim, Q7
    int8_t *bias;    // output_dim, Q7
};

struct zq_cmvn_t {
    int32_t dim;
    int16_t *mean;
    int16_t *scale; // Q10
};

struct zq_lstm_weights_t {
    zq_matrix_t *input_weights;
    zq_matrix_t *recurrent_weights;
};

struct zq_network_weights_t {
    zq_matrix_t *output;
    zq_cmvn_t *cmvn;
    zq_lstm_weights_t **backward_layers;
    zq_lstm_weights_t **forward_layers;
    int32_t num_layers;
    int32_t window_length;
    int32_t window_margin;
};

struct zq_clustering_params_t {
    float *reference; // max(0, reference_dim) values
    int32_t reference_dim;
    float merge_threshold;
    float reassign_threshold;
    float online_threshold;
    float reference_threshold;
};

struct zq_model_t {
    zq_network_weights_t *network;
    zq_clustering_params_t *clustering;
};

zq_status_t zq_model_load(FILE *stream, zq_model_t **model);
zq_status_t zq_network_weights_read(FILE *stream, zq_network_weights_t **out);
zq_status_t zq_cmvn_read(FILE *stream, zq_cmvn_t **out);
zq_status_t zq_lstm_weights_read(FILE *stream, zq_lstm_weights_t **out);
zq_status_t zq_matrix_read(FILE *stream, zq_matrix_t **out);
zq_status_t zq_clustering_params_read(FILE *stream, zq_clustering_params_t **out);

void zq_model_free(zq_model_t *model);
void zq_network_weights_free(zq_network_weights_t *weights);
void zq_lstm_weights_free(zq_lstm_weights_t *weights);
void zq_matrix_free(zq_matrix_t *matrix);
void zq_cmvn_free(zq_cmvn_t *cmvn);
void zq_clustering_params_free(zq_clustering_params_t *params);

// Most inputs of any matrix: with 511 int16 x int8 products and the bias the
// dense projection's int32 accumulator cannot overflow.
constexpr int32_t ZQ_MATRIX_MAX_INPUTS = 511;

// Longest window: the frames of the longest buffer a call can take (an int32
// count of samples, 512 per frame). A longer window could never be filled:
// such a model is refused as malformed.
constexpr int32_t ZQ_MAX_WINDOW_LENGTH = INT32_MAX / 512;
