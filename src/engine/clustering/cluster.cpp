// The cluster list (newest cluster at the head) and the clusterer around it.
#include "engine/clustering/cluster.h"

#include "common/alloc.h"

zq_status_t zq_cluster_list_create(zq_cluster_list_t **out)
{
    *out = zq_mem_new<zq_cluster_list_t>();
    // *out holds the allocator's result, so it is null exactly when OUT_OF_MEMORY is returned.
    return *out ? ZQ_STATUS_SUCCESS : ZQ_STATUS_OUT_OF_MEMORY;
}

void zq_cluster_list_clear(zq_cluster_list_t *list)
{
    if (!list) return;
    zq_cluster_t *cluster = list->head;
    while (cluster) {
        // The older neighbour is saved before the record is freed, so the walk never reads freed
        // memory.
        zq_cluster_t *older = cluster->next;
        zq_mem_free(cluster->centroid);
        zq_int_vector_free(cluster->frames);
        zq_mem_free(cluster);
        cluster = older;
    }
    // The list stays usable after clearing, because zq_clusterer_run clears it before and after
    // every run.
    list->count = 0;
    list->head = nullptr;
    list->tail = nullptr;
}

void zq_cluster_list_free(zq_cluster_list_t *list)
{
    zq_cluster_list_clear(list);
    zq_mem_free(list);
}

zq_status_t zq_clusterer_create(const zq_clustering_params_t *params, zq_clusterer_t **out)
{
    return zq_mem_build(out, zq_clusterer_free, [params](zq_clusterer_t *clusterer) {
        // The params are borrowed, not copied. The engine frees the clusterer before the model
        // that owns them.
        clusterer->params = params;
        return zq_cluster_list_create(&clusterer->clusters);
    });
}

void zq_clusterer_free(zq_clusterer_t *clusterer)
{
    if (!clusterer) return;
    zq_cluster_list_free(clusterer->clusters);
    zq_mem_free(clusterer);
}
