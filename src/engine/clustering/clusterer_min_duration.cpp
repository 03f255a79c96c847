// The minimum-duration pass: speaker clusters shorter than a length that
// grows with the input move into their nearest speaker cluster, or into the
// reference cluster when none is near enough.
#include <cfloat>

#include "engine/clustering/cluster.h"
#include "engine/clustering/cluster_ops.h"
#include "engine/clustering/clusterer.h"
#include "engine/clustering/clusterer_phases.h"
#include "engine/clustering/int_vector.h"

int32_t zq_clusterer_min_length(int32_t num_frames)
{
    if (num_frames < 80) return 20;
    if (num_frames > 2000) return 60;
    return 20 + (40 * num_frames - 3200) / 1920;
}

namespace {

// The speaker cluster nearest to `cluster` (the first in list order among
// equals, so the newest), or null when it has no other speaker cluster.
zq_cluster_t *nearest_speaker(const zq_cluster_list_t *list, int32_t dim, const zq_cluster_t *cluster,
                              float *best)
{
    zq_cluster_t *target = nullptr;
    *best = FLT_MAX;
    for (zq_cluster_t *c = list->head; c && c != list->tail; c = c->next) {
        if (c->id == cluster->id) continue;
        const float distance = zq_cluster_distance(dim, cluster->centroid, c->centroid);
        if (distance < *best) {
            *best = distance;
            target = c;
        }
    }
    return target;
}

zq_status_t dissolve(zq_clusterer_t *clusterer, int32_t dim, zq_cluster_t *cluster)
{
    zq_cluster_list_t *list = clusterer->clusters;
    float best = 0.0f;
    zq_cluster_t *target = nearest_speaker(list, dim, cluster, &best);
    if (target && clusterer->params->reassign_threshold > best) {
        zq_int_vector_t *frames = cluster->frames;
        cluster->frames = nullptr; // handed to the merge, which frees it
        const zq_status_t status = zq_cluster_merge(target, cluster->centroid, dim, frames, cluster->weight);
        if (status != ZQ_STATUS_SUCCESS) return status;
    } else {
        zq_cluster_t *reference = list->tail;
        const zq_status_t status = zq_int_vector_append(reference->frames, cluster->frames);
        if (status != ZQ_STATUS_SUCCESS) return status;
        reference->weight = reference->weight + cluster->weight;
    }
    zq_cluster_list_remove(list, cluster);
    return ZQ_STATUS_SUCCESS;
}

} // namespace

zq_status_t zq_clusterer_min_duration_pass(zq_clusterer_t *clusterer, int32_t dim, int32_t num_frames)
{
    const float min_length = static_cast<float>(zq_clusterer_min_length(num_frames));
    zq_cluster_list_t *list = clusterer->clusters;
    zq_cluster_t *reference = list->tail;
    zq_cluster_t *next = nullptr;
    for (zq_cluster_t *cluster = list->head; cluster != reference; cluster = next) {
        next = cluster->next;
        if (!(cluster->weight < min_length)) continue;
        const zq_status_t status = dissolve(clusterer, dim, cluster);
        if (status != ZQ_STATUS_SUCCESS) return status;
    }
    return ZQ_STATUS_SUCCESS;
}
