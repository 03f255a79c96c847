// The online pass over the frames and the folding of small clusters.
#include "engine/clustering/cluster.h"
#include "engine/clustering/cluster_ops.h"
#include "engine/clustering/clusterer_phases.h"
#include "engine/clustering/int_vector.h"

// Clusters lighter than this many frames after the online pass are folded
// into the reference cluster.
constexpr float kMinOnlineWeight = 15.0f;

zq_status_t zq_clusterer_online_pass(zq_clusterer_t *clusterer, const float *embeddings, int32_t dim,
                                     int32_t num_frames)
{
    const zq_clustering_params_t *params = clusterer->params;
    zq_cluster_list_t *list = clusterer->clusters;
    zq_cluster_t *reference = list->tail;
    zq_cluster_t *current = reference;
    for (int32_t j = 0; j < num_frames; ++j) {
        const float *e = embeddings + static_cast<int64_t>(j) * dim;
        // Frames near the reference join it without moving its centroid.
        const float d0 = zq_cluster_distance(dim, reference->centroid, e);
        if (params->reference_threshold > d0) {
            reference->weight = reference->weight + 1.0f;
            const zq_status_t status = zq_int_vector_push(reference->frames, j);
            if (status != ZQ_STATUS_SUCCESS) return status;
            continue;
        }
        const float d1 = zq_cluster_distance(dim, current->centroid, e);
        if (params->online_threshold > d1) {
            // What zq_cluster_merge does with a one-frame list {j}, without
            // building that list: j goes straight onto the frame list.
            zq_centroid_weighted_mean(dim, current->centroid, current->weight, e, 1.0f);
            current->weight = current->weight + 1.0f;
            const zq_status_t status = zq_int_vector_push(current->frames, j);
            if (status != ZQ_STATUS_SUCCESS) return status;
            continue;
        }
        zq_int_vector_t *frames = nullptr;
        zq_status_t status = zq_int_vector_create(ZQ_FRAME_LIST_CAPACITY, &frames);
        if (status != ZQ_STATUS_SUCCESS) return status;
        status = zq_int_vector_push(frames, j);
        if (status != ZQ_STATUS_SUCCESS) {
            zq_int_vector_free(frames);
            return status;
        }
        zq_cluster_t *opened = nullptr;
        status = zq_cluster_create(e, dim, list->count, 1.0f, frames, &opened);
        if (status != ZQ_STATUS_SUCCESS) return status;
        zq_cluster_list_push(list, opened);
        current = opened;
    }
    return ZQ_STATUS_SUCCESS;
}

zq_status_t zq_clusterer_fold_small(zq_clusterer_t *clusterer)
{
    zq_cluster_list_t *list = clusterer->clusters;
    zq_cluster_t *reference = list->tail;
    zq_cluster_t *next = nullptr;
    for (zq_cluster_t *cluster = list->head; cluster != reference; cluster = next) {
        next = cluster->next;
        if (!(cluster->weight < kMinOnlineWeight)) continue;
        const zq_status_t status = zq_int_vector_append(reference->frames, cluster->frames);
        if (status != ZQ_STATUS_SUCCESS) return status;
        reference->weight = reference->weight + cluster->weight;
        zq_cluster_list_remove(list, cluster);
    }
    return ZQ_STATUS_SUCCESS;
}
