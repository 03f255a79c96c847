// zq_quelda_process: features per hop, normalisation, embeddings per frame,
// labels per frame, then one segment per run of equal non-zero labels.
#include <cmath>

#include "common/alloc.h"
#include "common/error.h"
#include "engine/api/arguments.h"
#include "engine/api/engine.h"
#include "engine/clustering/clusterer.h"
#include "engine/features/feature_extractor.h"
#include "engine/network/network.h"
#include "engine/segments/segments.h"

extern "C" ZQ_API zq_status_t zq_quelda_process(zq_quelda_t *object, const int16_t *pcm, int32_t num_samples,
                                                int32_t *num_segments, zq_segment_t **segments)
{
    zq_error_stack_mark_reset();
    if (zq_argument_null(object, "object") || zq_argument_null(pcm, "pcm") ||
        zq_argument_below(num_samples, ZQ_FRAME_LENGTH, "num_samples") ||
        zq_argument_null(num_segments, "num_segments") || zq_argument_null(segments, "segments"))
        return ZQ_STATUS_INVALID_ARGUMENT;
    if (!object->feature_extractor) return zq_api_fail(ZQ_STATUS_INVALID_STATE, &ZQ_ERROR_OBJECT_STATE);
    *num_segments = 0;
    *segments = nullptr;

    const int32_t num_frames = num_samples / ZQ_FRAME_LENGTH;
    int16_t *features = zq_mem_new_array<int16_t>(static_cast<int64_t>(num_frames) * ZQ_FEATURE_WIDTH);
    if (!features) return zq_api_fail(ZQ_STATUS_OUT_OF_MEMORY, &ZQ_ERROR_OUT_OF_MEMORY);

    // A call that failed part-way may have left the extractor mid-stream;
    // every call starts from silence.
    zq_feature_extractor_t *extractor = object->feature_extractor;
    zq_feature_extractor_reset(extractor);
    // Hop h writes the 40 values from 40 h on, so frame t's row of 80 holds
    // its first hop, then its second.
    {
        const zq_status_t status = zq_feature_extractor_process_hops(extractor, pcm, 2 * num_frames, features);
        if (status != ZQ_STATUS_SUCCESS) {
            zq_error_stack_push(&ZQ_ERROR_ENGINE);
            zq_mem_free(features);
            return status;
        }
    }
    zq_feature_extractor_reset(extractor);
    zq_network_normalize(object->network, features, 2 * num_frames);

    int32_t *labels = zq_mem_new_array<int32_t>(num_frames);
    if (!labels) {
        zq_error_stack_push(&ZQ_ERROR_OUT_OF_MEMORY);
        zq_mem_free(features);
        return ZQ_STATUS_OUT_OF_MEMORY;
    }

    // Embeddings, then labels; both failures share one exit. Nothing reads
    // the features after the network, so they are released before the
    // clustering, whose frame lists, labels and merge candidates then come
    // on top of the embeddings alone.
    const int32_t dim = object->network->weights->output->output_dim;
    zq_status_t status = ZQ_STATUS_SUCCESS;
    float *embeddings = zq_mem_new_array<float>(static_cast<int64_t>(num_frames) * dim);
    if (!embeddings) {
        zq_error_stack_push(&ZQ_ERROR_OUT_OF_MEMORY);
        status = ZQ_STATUS_OUT_OF_MEMORY;
        zq_mem_free(features);
    } else {
        status = zq_network_embed(object->network, features, num_frames, embeddings);
        zq_mem_free(features);
        if (status == ZQ_STATUS_SUCCESS) {
            int32_t num_clusters = 0;
            status = zq_clusterer_run(object->clusterer, embeddings, dim, num_frames, &num_clusters, labels);
        }
        if (status != ZQ_STATUS_SUCCESS) zq_error_stack_push(&ZQ_ERROR_ENGINE);
        zq_mem_free(embeddings);
    }
    if (status != ZQ_STATUS_SUCCESS) {
        zq_error_stack_push(&ZQ_ERROR_ENGINE);
        zq_mem_free(labels);
        return status;
    }

    const int32_t count = zq_segments_count(labels, num_frames);
    *num_segments = count;
    zq_segment_t *result = zq_mem_new_array<zq_segment_t>(count);
    if (!result) {
        zq_error_stack_push(&ZQ_ERROR_OUT_OF_MEMORY);
        zq_mem_free(labels);
        zq_error_stack_push(&ZQ_ERROR_ENGINE);
        return ZQ_STATUS_OUT_OF_MEMORY;
    }
    zq_segments_build(labels, num_frames, result);
    *segments = result;
    zq_mem_free(labels);
    return ZQ_STATUS_SUCCESS;
}
