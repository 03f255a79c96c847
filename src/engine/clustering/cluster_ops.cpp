/*
 * Cosine-based distances between unit centroids, weighted-mean centroid updates, and the building,
 * linking and combining of cluster records. A cluster made by zq_cluster_create is put at the head
 * of a list by zq_cluster_list_push. A merge folds one cluster's centroid, weight and frames into
 * another through zq_cluster_merge. The absorbed record is then unlinked and freed by
 * zq_cluster_list_remove.
 */
#include "engine/clustering/cluster_ops.h"

#include <cstring>

#include "common/alloc.h"
#include "common/free_all.h"
#include "engine/clustering/int_vector.h"
#include "engine/kernels/float_kernels.h"

float zq_cluster_distance(int32_t dim, const float *u, const float *v)
{
    // For example, a dot product of 0.6 gives (1 - 0.6) * 0.5 = 0.2.
    return (1.0f - zq_vector_dot(dim, u, v)) * 0.5f;
}

void zq_cluster_distances(int32_t dim, const float *u, int32_t count, const float *const *others, float *out)
{
    zq_vector_dot_rows(dim, u, count, others, out);
    // The dot products are written into `out` first and then turned into distances in place, so
    // `out` needs room for `count` floats.
    for (int32_t j = 0; j < count; ++j) out[j] = (1.0f - out[j]) * 0.5f;
}

void zq_centroid_weighted_mean(int32_t dim, float *c, float wc, const float *v, float wv)
{
    const float total = wc + wv;
    // With wc = 3, wv = 1, c[i] = 0.2 and v[i] = 1.0, this gives (1.0 + 0.6) / 4 = 0.4 before
    // renormalising.
    for (int32_t i = 0; i < dim; ++i) c[i] = (v[i] * wv + c[i] * wc) / total;
    // Renormalising keeps the centroid at unit length, which the distance formula relies on.
    zq_vector_normalize(dim, c, c);
}

zq_status_t zq_cluster_create(const float *source, int32_t dim, int32_t id, float weight, zq_int_vector_t *frames,
                              zq_cluster_t **out)
{
    *out = nullptr;
    auto *cluster = zq_mem_new<zq_cluster_t>();
    if (!cluster) {
        // The frames are freed here too, because the cluster owns them in every case.
        zq_int_vector_free(frames);
        return ZQ_STATUS_OUT_OF_MEMORY;
    }
    cluster->frames = frames;
    cluster->centroid = zq_mem_new_array<float>(dim);
    if (!cluster->centroid) {
        zq_int_vector_free(frames);
        return zq_free_all(ZQ_STATUS_OUT_OF_MEMORY, cluster, nullptr);
    }
    // `source` must hold at least `dim` floats; zq_clusterer_run checks that the reference is long
    // enough.
    std::memcpy(cluster->centroid, source, static_cast<size_t>(dim) * sizeof(float));
    cluster->weight = weight;
    cluster->id = id;
    *out = cluster;
    return ZQ_STATUS_SUCCESS;
}

void zq_cluster_list_push(zq_cluster_list_t *list, zq_cluster_t *cluster)
{
    cluster->prev = nullptr;
    cluster->next = list->head;
    if (list->head)
        list->head->prev = cluster;
    else
        list->tail = cluster;
    list->head = cluster;
    list->count += 1;
}

void zq_cluster_list_remove(zq_cluster_list_t *list, zq_cluster_t *cluster)
{
    if (cluster->prev)
        cluster->prev->next = cluster->next;
    else
        list->head = cluster->next;
    if (cluster->next)
        cluster->next->prev = cluster->prev;
    else
        list->tail = cluster->prev;
    list->count -= 1;
    // The merge phase nulls the absorbed cluster's frames before removing it, so the list it
    // handed to zq_cluster_merge is not freed a second time here.
    zq_int_vector_free(cluster->frames);
    zq_mem_free(cluster->centroid);
    zq_mem_free(cluster);
}

zq_status_t zq_cluster_merge(zq_cluster_t *cluster, const float *vector, int32_t dim, zq_int_vector_t *frames,
                             float weight)
{
    // The mean uses the old weight, so it is computed before the weight grows. For example,
    // weights 3 and 2 give a 3:2 mix and a new weight of 5.
    zq_centroid_weighted_mean(dim, cluster->centroid, cluster->weight, vector, weight);
    cluster->weight = cluster->weight + weight;
    const zq_status_t status = zq_int_vector_append(cluster->frames, frames);
    zq_int_vector_free(frames);
    return status;
}
