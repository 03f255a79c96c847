// Agglomerative merging: the closest pair of clusters merges until the
// closest distance passes the merge threshold. Candidates are never searched
// for in the heap; one that no longer matches its clusters is recognised when
// it reaches the top (an absorbed id, or a weight that has changed since).
#include "common/alloc.h"
#include "engine/cluster.h"
#include "engine/cluster_ops.h"
#include "engine/clusterer.h"
#include "engine/clusterer_phases.h"
#include "engine/merge_heap.h"

int32_t zq_merge_heap_initial_capacity(int32_t n)
{
    if (n < 2) return 0;
    const int64_t product = static_cast<int64_t>(n) * (n - 1);
    return product > ZQ_MERGE_HEAP_MAX_INITIAL_CAPACITY ? ZQ_MERGE_HEAP_MAX_INITIAL_CAPACITY
                                                        : static_cast<int32_t>(product);
}

namespace {

// Snapshots the pair (a, b) and pushes it; the candidate is freed when the
// push fails.
zq_status_t push_pair(zq_merge_heap_t *heap, int32_t dim, zq_cluster_t *a, zq_cluster_t *b)
{
    auto *candidate = zq_mem_new<zq_merge_candidate_t>();
    if (!candidate) return ZQ_STATUS_OUT_OF_MEMORY;
    candidate->distance = zq_cluster_distance(dim, a->centroid, b->centroid);
    candidate->id_a = a->id;
    candidate->weight_a = a->weight;
    candidate->id_b = b->id;
    candidate->weight_b = b->weight;
    candidate->cluster_a = a;
    candidate->cluster_b = b;
    const zq_status_t status = zq_merge_heap_push(heap, candidate);
    if (status != ZQ_STATUS_SUCCESS) zq_mem_free(candidate);
    return status;
}

zq_status_t push_all_pairs(zq_merge_heap_t *heap, int32_t dim, zq_cluster_list_t *list)
{
    for (zq_cluster_t *a = list->head; a; a = a->next)
        for (zq_cluster_t *b = a->next; b; b = b->next) {
            const zq_status_t status = push_pair(heap, dim, a, b);
            if (status != ZQ_STATUS_SUCCESS) return status;
        }
    return ZQ_STATUS_SUCCESS;
}

// One flag per id, set once the cluster of that id has been absorbed.
// Ids are creation indices, so the largest id bounds the table.
uint8_t *create_absorbed_flags(const zq_cluster_list_t *list, int32_t *size)
{
    int32_t max_id = 0;
    for (const zq_cluster_t *c = list->head; c; c = c->next)
        if (c->id > max_id) max_id = c->id;
    *size = max_id + 1;
    return zq_mem_new_array<uint8_t>(*size);
}

bool is_absorbed(const uint8_t *absorbed, int32_t size, int32_t id)
{
    return id >= 0 && id < size && absorbed[id];
}

// Merges the pair; the cluster with the lower id survives and the other is
// removed. Returns the survivor, or null when the frame append fails.
zq_cluster_t *merge_pair(zq_cluster_list_t *list, int32_t dim, zq_cluster_t *a, zq_cluster_t *b,
                         uint8_t *absorbed)
{
    zq_cluster_t *survivor = a->id < b->id ? a : b;
    zq_cluster_t *gone = a->id < b->id ? b : a;
    zq_int_vector_t *frames = gone->frames;
    gone->frames = nullptr; // handed to the merge, which frees it
    if (zq_cluster_merge(survivor, gone->centroid, dim, frames, gone->weight) != ZQ_STATUS_SUCCESS) return nullptr;
    absorbed[gone->id] = 1;
    zq_cluster_list_remove(list, gone);
    return survivor;
}

zq_status_t merge_closest(zq_clusterer_t *clusterer, int32_t dim, zq_merge_heap_t *heap, uint8_t *absorbed,
                          int32_t absorbed_size)
{
    zq_cluster_list_t *list = clusterer->clusters;
    const float merge_threshold = clusterer->params->merge_threshold;
    int32_t remaining = list->count;
    while (remaining >= 2) {
        zq_merge_candidate_t *candidate = zq_merge_heap_pop(heap);
        if (!candidate) break;
        // The id test comes first: an absorbed cluster is already freed.
        const bool stale = is_absorbed(absorbed, absorbed_size, candidate->id_a) ||
                           is_absorbed(absorbed, absorbed_size, candidate->id_b) ||
                           candidate->weight_a != candidate->cluster_a->weight ||
                           candidate->weight_b != candidate->cluster_b->weight;
        const float distance = candidate->distance;
        zq_cluster_t *a = candidate->cluster_a;
        zq_cluster_t *b = candidate->cluster_b;
        zq_mem_free(candidate);
        if (stale) continue;
        if (distance > merge_threshold) break;
        zq_cluster_t *survivor = merge_pair(list, dim, a, b, absorbed);
        if (!survivor) return ZQ_STATUS_OUT_OF_MEMORY;
        for (zq_cluster_t *c = list->head; c; c = c->next) {
            if (c == survivor) continue;
            const zq_status_t status = push_pair(heap, dim, survivor, c);
            if (status != ZQ_STATUS_SUCCESS) return status;
        }
        remaining -= 1;
    }
    return ZQ_STATUS_SUCCESS;
}

} // namespace

zq_status_t zq_clusterer_merge_pass(zq_clusterer_t *clusterer, int32_t dim)
{
    zq_cluster_list_t *list = clusterer->clusters;
    zq_merge_heap_t *heap = nullptr;
    zq_status_t status = zq_merge_heap_create(zq_merge_heap_initial_capacity(list->count), &heap);
    if (status != ZQ_STATUS_SUCCESS) return status;
    status = push_all_pairs(heap, dim, list);
    uint8_t *absorbed = nullptr;
    int32_t absorbed_size = 0;
    if (status == ZQ_STATUS_SUCCESS) {
        absorbed = create_absorbed_flags(list, &absorbed_size);
        if (!absorbed) status = ZQ_STATUS_OUT_OF_MEMORY;
    }
    if (status == ZQ_STATUS_SUCCESS) status = merge_closest(clusterer, dim, heap, absorbed, absorbed_size);
    zq_mem_free(absorbed);
    zq_merge_heap_free(heap);
    return status;
}
