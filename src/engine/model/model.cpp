// Reading a Quelda model file (.zq): the header, the network block and the
// clustering block; and releasing the records (each free accepts null and a
// record whose reading stopped half-way: null pointers and null entries of
// the layer arrays are skipped). Every reader allocates its record zero-filled, reads each
// field or array with one read of exactly its size, and on the first failure
// frees what it holds and leaves its out-pointer null. Only the header checks
// push messages; everything else reports through the status alone.
#include <bit>
#include <cstring>

#include "common/alloc.h"
#include "common/error.h"
#include "common/platform.h"
#include "engine/model/model.h"

static_assert(std::endian::native == std::endian::little,
              "arrays of the model file are read as they are stored: little-endian");

namespace {

// Smallest layer record: two matrix records with one input and one output
// (two int32 dims, one bias byte, one weight byte each).
constexpr uint64_t kMinLayerRecordBytes = 2 * (8 + 1 + 1);

bool read_exact(FILE *stream, void *data, size_t size) { return std::fread(data, 1, size, stream) == size; }

bool read_i32(FILE *stream, int32_t *value)
{
    uint8_t bytes[4];
    if (!read_exact(stream, bytes, sizeof(bytes))) return false;
    const uint32_t u = static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
                       static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
    *value = static_cast<int32_t>(u);
    return true;
}

bool read_f32(FILE *stream, float *value)
{
    int32_t bits;
    if (!read_i32(stream, &bits)) return false;
    std::memcpy(value, &bits, sizeof(*value));
    return true;
}

// False when the stream is known to end before `bytes` more bytes, so that a
// count the file cannot hold is refused as the short read it would become,
// before any memory is allocated for it. A stream whose size cannot be
// learnt (a pipe) passes; its reads then find the end.
bool stream_holds(FILE *stream, uint64_t bytes)
{
    const int64_t here = zq_ftell64(stream);
    if (here < 0) return true;
    if (zq_fseek64(stream, 0, SEEK_END) != 0) {
        return zq_fseek64(stream, here, SEEK_SET) == 0;
    }
    const int64_t end = zq_ftell64(stream);
    if (zq_fseek64(stream, here, SEEK_SET) != 0) return false;
    if (end < here) return true;
    return static_cast<uint64_t>(end - here) >= bytes;
}

// A count that must be positive: short read IO_ERROR, <= 0 INVALID_ARGUMENT.
zq_status_t read_positive(FILE *stream, int32_t *out)
{
    int32_t value;
    if (!read_i32(stream, &value)) return ZQ_STATUS_IO_ERROR;
    if (value <= 0) return ZQ_STATUS_INVALID_ARGUMENT;
    *out = value;
    return ZQ_STATUS_SUCCESS;
}

// Allocates `count` zero-filled elements and fills them with one read. A
// negative count fails as an allocation.
template <typename T>
zq_status_t read_array(FILE *stream, int64_t count, T **out)
{
    if (count >= 0 && !stream_holds(stream, static_cast<uint64_t>(count) * sizeof(T))) return ZQ_STATUS_IO_ERROR;
    *out = zq_mem_new_array<T>(count);
    if (!*out) return ZQ_STATUS_OUT_OF_MEMORY;
    if (!read_exact(stream, *out, static_cast<size_t>(count) * sizeof(T))) return ZQ_STATUS_IO_ERROR;
    return ZQ_STATUS_SUCCESS;
}

// The common shape of every reader: build the record by reading its fields,
// and release it on the first failure.
template <typename Record>
zq_status_t read_record(FILE *stream, Record **out, zq_status_t (*read_fields)(FILE *, Record *),
                        void (*free_record)(Record *))
{
    return zq_mem_build(out, free_record,
                        [stream, read_fields](Record *record) { return read_fields(stream, record); });
}

zq_status_t read_cmvn_fields(FILE *stream, zq_cmvn_t *cmvn)
{
    zq_status_t status = read_positive(stream, &cmvn->dim);
    if (status == ZQ_STATUS_SUCCESS) status = read_array(stream, cmvn->dim, &cmvn->mean);
    if (status == ZQ_STATUS_SUCCESS) status = read_array(stream, cmvn->dim, &cmvn->scale);
    return status;
}

zq_status_t read_matrix_fields(FILE *stream, zq_matrix_t *matrix)
{
    zq_status_t status = read_positive(stream, &matrix->input_dim);
    if (status == ZQ_STATUS_SUCCESS) status = read_positive(stream, &matrix->output_dim);
    if (status == ZQ_STATUS_SUCCESS) status = read_array(stream, matrix->output_dim, &matrix->bias);
    if (status == ZQ_STATUS_SUCCESS) {
        const int64_t count = static_cast<int64_t>(matrix->output_dim) * matrix->input_dim;
        status = read_array(stream, count, &matrix->weights);
    }
    return status;
}

zq_status_t read_lstm_fields(FILE *stream, zq_lstm_weights_t *layer)
{
    zq_status_t status = zq_matrix_read(stream, &layer->input_weights);
    if (status == ZQ_STATUS_SUCCESS) status = zq_matrix_read(stream, &layer->recurrent_weights);
    return status;
}

// `count` layer records into a new array of `count` entries. The array is
// handed out at once so that a failure part-way is released with the block.
zq_status_t read_layers(FILE *stream, int32_t count, zq_lstm_weights_t ***out)
{
    if (!stream_holds(stream, static_cast<uint64_t>(count) * kMinLayerRecordBytes)) return ZQ_STATUS_IO_ERROR;
    *out = zq_mem_new_array<zq_lstm_weights_t *>(count);
    if (!*out) return ZQ_STATUS_OUT_OF_MEMORY;
    for (int32_t i = 0; i < count; ++i) {
        const zq_status_t status = zq_lstm_weights_read(stream, &(*out)[i]);
        if (status != ZQ_STATUS_SUCCESS) return status;
    }
    return ZQ_STATUS_SUCCESS;
}

zq_status_t read_network_fields(FILE *stream, zq_network_weights_t *network)
{
    zq_status_t status = zq_cmvn_read(stream, &network->cmvn);
    if (status == ZQ_STATUS_SUCCESS) status = read_positive(stream, &network->num_layers);
    if (status == ZQ_STATUS_SUCCESS) status = read_layers(stream, network->num_layers, &network->forward_layers);
    if (status == ZQ_STATUS_SUCCESS) status = read_layers(stream, network->num_layers, &network->backward_layers);
    if (status == ZQ_STATUS_SUCCESS) status = zq_matrix_read(stream, &network->output);
    if (status == ZQ_STATUS_SUCCESS) status = read_positive(stream, &network->window_length);
    if (status != ZQ_STATUS_SUCCESS) return status;

    int32_t margin;
    if (!read_i32(stream, &margin)) return ZQ_STATUS_IO_ERROR;
    if (margin <= 0 || margin > network->window_length) return ZQ_STATUS_INVALID_ARGUMENT;
    network->window_margin = margin;
    return ZQ_STATUS_SUCCESS;
}

zq_status_t read_clustering_fields(FILE *stream, zq_clustering_params_t *params)
{
    if (!read_f32(stream, &params->merge_threshold) || !read_f32(stream, &params->reassign_threshold) ||
        !read_f32(stream, &params->online_threshold) || !read_f32(stream, &params->reference_threshold) ||
        !read_i32(stream, &params->reference_dim)) {
        return ZQ_STATUS_IO_ERROR;
    }
    // No range check here: 0 gives an empty reference, and so does a negative
    // count, which the record keeps as read. The model check refuses both as
    // a reference shorter than the embedding, a malformed file.
    const int32_t count = params->reference_dim < 0 ? 0 : params->reference_dim;
    return read_array(stream, count, &params->reference);
}

} // namespace

zq_status_t zq_cmvn_read(FILE *stream, zq_cmvn_t **out)
{
    return read_record(stream, out, read_cmvn_fields, zq_cmvn_free);
}

zq_status_t zq_matrix_read(FILE *stream, zq_matrix_t **out)
{
    return read_record(stream, out, read_matrix_fields, zq_matrix_free);
}

zq_status_t zq_lstm_weights_read(FILE *stream, zq_lstm_weights_t **out)
{
    return read_record(stream, out, read_lstm_fields, zq_lstm_weights_free);
}

zq_status_t zq_network_weights_read(FILE *stream, zq_network_weights_t **out)
{
    return read_record(stream, out, read_network_fields, zq_network_weights_free);
}

zq_status_t zq_clustering_params_read(FILE *stream, zq_clustering_params_t **out)
{
    return read_record(stream, out, read_clustering_fields, zq_clustering_params_free);
}

zq_status_t zq_model_load(FILE *stream, zq_model_t **model)
{
    *model = nullptr;

    char magic[6];
    if (!read_exact(stream, magic, sizeof(magic))) return ZQ_STATUS_IO_ERROR;
    if (std::memcmp(magic, "quelda", sizeof(magic)) != 0) {
        zq_error_stack_push(&ZQ_ERROR_FILE_FORMAT, ZQ_MODEL_FILE_DESCRIPTION);
        return ZQ_STATUS_INVALID_ARGUMENT;
    }

    const char *library_version = zq_quelda_version();
    char version[6] = {}; // five bytes and a terminator for the message
    if (!read_exact(stream, version, 5)) {
        zq_error_stack_push(&ZQ_ERROR_FILE_READ);
        return ZQ_STATUS_IO_ERROR;
    }
    if (std::memcmp(version, library_version, 5) != 0) {
        zq_error_stack_push(&ZQ_ERROR_FILE_VERSION, ZQ_MODEL_FILE_DESCRIPTION, version, library_version);
        return ZQ_STATUS_INVALID_ARGUMENT;
    }

    auto *loaded = zq_mem_new<zq_model_t>();
    if (!loaded) return ZQ_STATUS_OUT_OF_MEMORY;
    zq_status_t status = zq_network_weights_read(stream, &loaded->network);
    if (status == ZQ_STATUS_SUCCESS) status = zq_clustering_params_read(stream, &loaded->clustering);
    if (status != ZQ_STATUS_SUCCESS) {
        zq_model_free(loaded);
        return status;
    }
    *model = loaded;
    return ZQ_STATUS_SUCCESS;
}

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
    zq_clustering_params_free(model->clustering);
    zq_network_weights_free(model->network);
    zq_mem_free(model);
}
