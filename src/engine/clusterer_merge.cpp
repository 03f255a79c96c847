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
    const int64_t pairs = static_cast<int64_t>(n) * (n - 1) / 2;
    return pairs > ZQ_MERGE_HEAP_MAX_INITIAL_CAPACITY ? ZQ_MERGE_HEAP_MAX_INITIAL_CAPACITY
                                                      : static_cast<int32_t>(pairs);
}

namespace {

// The clusters of the list by id; an absorbed cluster's entry is null.
// Ids are creation indices, so the largest id bounds the table.
struct ClusterTable {
    zq_cluster_t **by_id = nullptr;
    int32_t size = 0;

    zq_cluster_t *find(int32_t id) const { return by_id[id]; }
};

// Fills the table from the list. INVALID_STATE when an id is negative or
// repeated (a run never makes such a list).
zq_status_t create_table(const zq_cluster_list_t *list, ClusterTable *table)
{
    int32_t max_id = 0;
    for (const zq_cluster_t *c = list->head; c; c = c->next) {
        if (c->id < 0) return ZQ_STATUS_INVALID_STATE;
        if (c->id > max_id) max_id = c->id;
    }
    table->size = max_id + 1;
    table->by_id = zq_mem_new_array<zq_cluster_t *>(table->size);
    if (!table->by_id) return ZQ_STATUS_OUT_OF_MEMORY;
    for (zq_cluster_t *c = list->head; c; c = c->next) {
        if (table->by_id[c->id]) return ZQ_STATUS_INVALID_STATE;
        table->by_id[c->id] = c;
    }
    return ZQ_STATUS_SUCCESS;
}

// Room to push one cluster's pairs with up to n others: the others in push
// order, their centroids and the distances, computed before the pushes.
struct PairBatch {
    const zq_cluster_t **others = nullptr;
    const float **centroids = nullptr;
    float *distances = nullptr;
};

zq_status_t create_batch(int32_t n, PairBatch *batch)
{
    batch->others = zq_mem_new_array<const zq_cluster_t *>(n);
    batch->centroids = zq_mem_new_array<const float *>(n);
    batch->distances = zq_mem_new_array<float>(n);
    return batch->others && batch->centroids && batch->distances ? ZQ_STATUS_SUCCESS : ZQ_STATUS_OUT_OF_MEMORY;
}

void free_batch(PairBatch *batch)
{
    zq_mem_free(batch->others);
    zq_mem_free(batch->centroids);
    zq_mem_free(batch->distances);
}

// Pushes the pairs (a, others[j]) for j < count, in that order.
zq_status_t push_pairs(zq_merge_heap_t *heap, int32_t dim, const zq_cluster_t *a, const zq_cluster_t *const *others,
                       const float *const *centroids, int32_t count, float *distances)
{
    zq_cluster_distances(dim, a->centroid, count, centroids, distances);
    for (int32_t j = 0; j < count; ++j) {
        const zq_cluster_t *b = others[j];
        const zq_merge_candidate_t candidate{distances[j], a->id, a->weight, b->id, b->weight};
        const zq_status_t status = zq_merge_heap_push(heap, candidate);
        if (status != ZQ_STATUS_SUCCESS) return status;
    }
    return ZQ_STATUS_SUCCESS;
}

// Every pair, a walking from the head and b from a's next to the tail.
zq_status_t push_all_pairs(zq_merge_heap_t *heap, int32_t dim, const zq_cluster_list_t *list, PairBatch *batch)
{
    int32_t n = 0;
    for (const zq_cluster_t *c = list->head; c; c = c->next, ++n) {
        batch->others[n] = c;
        batch->centroids[n] = c->centroid;
    }
    for (int32_t i = 0; i + 1 < n; ++i) {
        const zq_status_t status = push_pairs(heap, dim, batch->others[i], batch->others + i + 1,
                                              batch->centroids + i + 1, n - i - 1, batch->distances);
        if (status != ZQ_STATUS_SUCCESS) return status;
    }
    return ZQ_STATUS_SUCCESS;
}

// The survivor of a merge paired with every other cluster, from the head.
zq_status_t push_survivor_pairs(zq_merge_heap_t *heap, int32_t dim, const zq_cluster_list_t *list,
                                const zq_cluster_t *survivor, PairBatch *batch)
{
    int32_t count = 0;
    for (const zq_cluster_t *c = list->head; c; c = c->next) {
        if (c == survivor) continue;
        batch->others[count] = c;
        batch->centroids[count] = c->centroid;
        count += 1;
    }
    return push_pairs(heap, dim, survivor, batch->others, batch->centroids, count, batch->distances);
}

// Merges the pair; the cluster with the lower id survives and the other is
// removed. Returns the survivor, or null when the frame append fails.
zq_cluster_t *merge_pair(zq_cluster_list_t *list, int32_t dim, zq_cluster_t *a, zq_cluster_t *b,
                         ClusterTable *table)
{
    zq_cluster_t *survivor = a->id < b->id ? a : b;
    zq_cluster_t *gone = a->id < b->id ? b : a;
    zq_int_vector_t *frames = gone->frames;
    gone->frames = nullptr; // handed to the merge, which frees it
    if (zq_cluster_merge(survivor, gone->centroid, dim, frames, gone->weight) != ZQ_STATUS_SUCCESS) return nullptr;
    table->by_id[gone->id] = nullptr;
    zq_cluster_list_remove(list, gone);
    return survivor;
}

zq_status_t merge_closest(zq_clusterer_t *clusterer, int32_t dim, zq_merge_heap_t *heap, ClusterTable *table,
                          PairBatch *batch)
{
    zq_cluster_list_t *list = clusterer->clusters;
    const float merge_threshold = clusterer->params->merge_threshold;
    int32_t remaining = list->count;
    zq_merge_candidate_t candidate;
    while (remaining >= 2 && zq_merge_heap_pop(heap, &candidate)) {
        // An absorbed cluster has no entry; only then are the weights read.
        zq_cluster_t *a = table->find(candidate.id_a);
        zq_cluster_t *b = table->find(candidate.id_b);
        const bool stale = !a || !b || candidate.weight_a != a->weight || candidate.weight_b != b->weight;
        if (stale) continue;
        if (candidate.distance > merge_threshold) break;
        zq_cluster_t *survivor = merge_pair(list, dim, a, b, table);
        if (!survivor) return ZQ_STATUS_OUT_OF_MEMORY;
        const zq_status_t status = push_survivor_pairs(heap, dim, list, survivor, batch);
        if (status != ZQ_STATUS_SUCCESS) return status;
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
    PairBatch batch;
    status = create_batch(list->count, &batch);
    if (status == ZQ_STATUS_SUCCESS) status = push_all_pairs(heap, dim, list, &batch);
    ClusterTable table;
    if (status == ZQ_STATUS_SUCCESS) status = create_table(list, &table);
    if (status == ZQ_STATUS_SUCCESS) status = merge_closest(clusterer, dim, heap, &table, &batch);
    zq_mem_free(table.by_id);
    free_batch(&batch);
    zq_merge_heap_free(heap);
    return status;
}
