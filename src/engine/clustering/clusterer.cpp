// The clustering run: checks, the reference cluster, the phases in order and
// the labelling.
#include "engine/clustering/clusterer.h"

#include "common/alloc.h"
#include "engine/clustering/cluster.h"
#include "engine/clustering/cluster_ops.h"
#include "engine/clustering/clusterer_phases.h"
#include "engine/clustering/int_vector.h"

// The reference cluster (id 0, weight 1) is pushed into the cleared list first, so every later
// cluster lands nearer the head. While it remains, it is the tail and so gets label 0.
zq_status_t zq_clusterer_seed(zq_clusterer_t *clusterer, int32_t dim)
{
    zq_int_vector_t *frames = nullptr;
    zq_status_t status = zq_int_vector_create(ZQ_FRAME_LIST_CAPACITY, &frames);
    if (status != ZQ_STATUS_SUCCESS) return status;
    zq_cluster_t *reference = nullptr;
    status = zq_cluster_create(clusterer->params->reference, dim, 0, 1.0f, frames, &reference);
    // A failed create has already freed `frames`, so nothing is left to release here.
    if (status != ZQ_STATUS_SUCCESS) return status;
    zq_cluster_list_push(clusterer->clusters, reference);
    return ZQ_STATUS_SUCCESS;
}

void zq_clusterer_label(zq_clusterer_t *clusterer, int32_t *num_clusters, int32_t *labels)
{
    int32_t label = 0;
    // The walk goes from tail to head, oldest to newest. With the reference at the tail, then A,
    // then B, the labels are 0, 1 and 2, and *num_clusters is 3.
    for (const zq_cluster_t *cluster = clusterer->clusters->tail; cluster; cluster = cluster->prev, ++label) {
        const zq_int_vector_t *frames = cluster->frames;
        for (int32_t k = 0; k < frames->length; ++k) labels[frames->data[k]] = label;
    }
    *num_clusters = label;
    // The list is cleared after labelling, so the next run starts from an empty list.
    zq_cluster_list_clear(clusterer->clusters);
}

namespace {

bool arguments_valid(const zq_clusterer_t *clusterer, const float *embeddings, int32_t dim, int32_t num_frames,
                     const int32_t *num_clusters, const int32_t *labels)
{
    if (!clusterer || !clusterer->params || !clusterer->clusters || !num_clusters) return false;
    if (dim < 1 || num_frames < 0) return false;
    // With num_frames of 0, the embeddings and labels may be null, since neither is touched.
    if (num_frames > 0 && (!embeddings || !labels)) return false;
    // The reference cluster copies `dim` values of the model's reference.
    const zq_clustering_params_t *params = clusterer->params;
    return params->reference && params->reference_dim >= dim;
}

zq_status_t cluster_frames(zq_clusterer_t *clusterer, const float *embeddings, int32_t dim, int32_t num_frames)
{
    // The phases run in a fixed order, each only after the previous one succeeded. The first
    // failing status is the one returned.
    zq_status_t status = zq_clusterer_seed(clusterer, dim);
    if (status == ZQ_STATUS_SUCCESS) status = zq_clusterer_online_pass(clusterer, embeddings, dim, num_frames);
    if (status == ZQ_STATUS_SUCCESS) status = zq_clusterer_fold_small(clusterer);
    if (status == ZQ_STATUS_SUCCESS) status = zq_clusterer_merge_pass(clusterer, dim);
    if (status == ZQ_STATUS_SUCCESS) status = zq_clusterer_min_duration_pass(clusterer, dim, num_frames);
    return status;
}

} // namespace

zq_status_t zq_clusterer_run(zq_clusterer_t *clusterer, const float *embeddings, int32_t dim, int32_t num_frames,
                             int32_t *num_clusters, int32_t *labels)
{
    if (!arguments_valid(clusterer, embeddings, dim, num_frames, num_clusters, labels))
        return ZQ_STATUS_INVALID_ARGUMENT;
    // Clusters left by an earlier run would bring a foreign tail and frame
    // indices of another input into the labels.
    zq_cluster_list_clear(clusterer->clusters);
    const zq_status_t status = cluster_frames(clusterer, embeddings, dim, num_frames);
    if (status != ZQ_STATUS_SUCCESS) {
        // The list is cleared on failure, so a later run sees no half-built clusters.
        zq_cluster_list_clear(clusterer->clusters);
        return status;
    }
    // The labels and *num_clusters are written only after all phases succeed.
    zq_clusterer_label(clusterer, num_clusters, labels);
    return ZQ_STATUS_SUCCESS;
}
