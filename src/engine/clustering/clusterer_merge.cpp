// Agglomerative merging: the closest pair of clusters merges until the
// closest distance passes the merge threshold. Candidates are never searched
// for in the heap; one that no longer matches its clusters is recognised when
// it reaches the top: one of its clusters has been absorbed, or has changed
// its weight since the push.
//
// The clusters are numbered from the head of the list when the phase starts,
// and a candidate names them by these indices; the list keeps its order, so
// walking it and counting up the indices of the clusters still present are
// the same walk. Instead of the two weights at push time a candidate carries
// the number of merges done before its push, and each cluster keeps the
// number of the last merge that changed its weight. Weights are frame counts
// and never shrink, so a weight differs from its value at push time exactly
// when a merge after the push changed it.
#include "common/alloc.h"
#include "engine/clustering/cluster.h"
#include "engine/clustering/cluster_ops.h"
#include "engine/clustering/clusterer.h"
#include "engine/clustering/clusterer_phases.h"
#include "engine/clustering/merge_heap.h"

int32_t zq_merge_heap_initial_capacity(int32_t n)
{
    if (n < 2) return 0;
    const int64_t pairs = static_cast<int64_t>(n) * (n - 1) / 2;
    return pairs > ZQ_MERGE_HEAP_MAX_INITIAL_CAPACITY ? ZQ_MERGE_HEAP_MAX_INITIAL_CAPACITY
                                                      : static_cast<int32_t>(pairs);
}

namespace {

// Indices must fit a candidate's 16 bits. A heap holds fewer than 2^31
// candidates, so a list of more clusters than this could never hold its
// n (n - 1) / 2 initial pairs anyway.
constexpr int32_t kMaxClusters = UINT16_MAX + 1;

struct MergeState {
    int32_t n = 0;
    zq_cluster_t **clusters = nullptr; // by index; null once absorbed
    uint32_t *changed = nullptr;       // by index: the last merge that changed the weight, 0 for none
    int32_t *live = nullptr;           // indices of the clusters still in the list, in list order
    int32_t live_count = 0;
    uint32_t merges = 0;
    // Room for one batch of pushes: the partners' centroids and distances.
    const float **centroids = nullptr;
    float *distances = nullptr;
};

void free_state(MergeState *state)
{
    zq_mem_free(state->clusters);
    zq_mem_free(state->changed);
    zq_mem_free(state->live);
    zq_mem_free(state->centroids);
    zq_mem_free(state->distances);
}

// INVALID_STATE for a weight that is negative or not a number (a run's
// weights are frame counts).
zq_status_t create_state(const zq_cluster_list_t *list, MergeState *state)
{
    const int32_t n = list->count;
    for (const zq_cluster_t *c = list->head; c; c = c->next)
        if (!(c->weight >= 0.0f)) return ZQ_STATUS_INVALID_STATE;
    state->n = n;
    state->clusters = zq_mem_new_array<zq_cluster_t *>(n);
    state->changed = zq_mem_new_array<uint32_t>(n);
    state->live = zq_mem_new_array<int32_t>(n);
    state->centroids = zq_mem_new_array<const float *>(n);
    state->distances = zq_mem_new_array<float>(n);
    if (!state->clusters || !state->changed || !state->live || !state->centroids || !state->distances)
        return ZQ_STATUS_OUT_OF_MEMORY;
    int32_t i = 0;
    for (zq_cluster_t *c = list->head; c; c = c->next, ++i) {
        state->clusters[i] = c;
        state->live[i] = i;
    }
    state->live_count = n;
    return ZQ_STATUS_SUCCESS;
}

// Pushes the pairs (a, partners[j]) for j < count in that order, stamped with
// the merges done so far. The distances are computed first, in one batch.
zq_status_t push_pairs(zq_merge_heap_t *heap, int32_t dim, MergeState *state, int32_t a, const int32_t *partners,
                       int32_t count)
{
    for (int32_t j = 0; j < count; ++j) state->centroids[j] = state->clusters[partners[j]]->centroid;
    zq_cluster_distances(dim, state->clusters[a]->centroid, count, state->centroids, state->distances);
    for (int32_t j = 0; j < count; ++j) {
        const zq_merge_candidate_t candidate{state->distances[j], static_cast<uint16_t>(a),
                                             static_cast<uint16_t>(partners[j]), state->merges};
        const zq_status_t status = zq_merge_heap_push(heap, candidate);
        if (status != ZQ_STATUS_SUCCESS) return status;
    }
    return ZQ_STATUS_SUCCESS;
}

// Every pair, a walking from the head and b from a's next to the tail.
zq_status_t push_all_pairs(zq_merge_heap_t *heap, int32_t dim, MergeState *state)
{
    for (int32_t a = 0; a + 1 < state->n; ++a) {
        const zq_status_t status = push_pairs(heap, dim, state, a, state->live + a + 1, state->n - a - 1);
        if (status != ZQ_STATUS_SUCCESS) return status;
    }
    return ZQ_STATUS_SUCCESS;
}

// Merges the pair; the cluster with the lower id survives and the other is
// removed. Returns the survivor's index, or -1 when the frame append fails.
int32_t merge_pair(zq_cluster_list_t *list, int32_t dim, MergeState *state, int32_t a, int32_t b)
{
    const bool a_survives = state->clusters[a]->id < state->clusters[b]->id;
    const int32_t survivor = a_survives ? a : b;
    const int32_t gone = a_survives ? b : a;
    zq_cluster_t *kept = state->clusters[survivor];
    zq_cluster_t *removed = state->clusters[gone];
    const float weight = kept->weight;
    zq_int_vector_t *frames = removed->frames;
    removed->frames = nullptr; // handed to the merge, which frees it
    state->merges += 1;
    if (zq_cluster_merge(kept, removed->centroid, dim, frames, removed->weight) != ZQ_STATUS_SUCCESS) return -1;
    // A merge that leaves the weight as it was (an absorbed weight of 0)
    // leaves the survivor's older candidates valid, as their weights match.
    if (kept->weight != weight) state->changed[survivor] = state->merges;
    state->clusters[gone] = nullptr;
    zq_cluster_list_remove(list, removed);
    int32_t k = 0;
    while (state->live[k] != gone) ++k;
    for (; k + 1 < state->live_count; ++k) state->live[k] = state->live[k + 1];
    state->live_count -= 1;
    return survivor;
}

// The survivor of a merge paired with every other cluster, from the head.
zq_status_t push_survivor_pairs(zq_merge_heap_t *heap, int32_t dim, MergeState *state, int32_t survivor)
{
    // The survivor's own place in `live` is passed over: the partners before
    // it and after it go in two batches, in list order.
    int32_t k = 0;
    while (state->live[k] != survivor) ++k;
    const zq_status_t status = push_pairs(heap, dim, state, survivor, state->live, k);
    if (status != ZQ_STATUS_SUCCESS) return status;
    return push_pairs(heap, dim, state, survivor, state->live + k + 1, state->live_count - k - 1);
}

bool is_stale(const MergeState *state, const zq_merge_candidate_t &candidate)
{
    return !state->clusters[candidate.index_a] || !state->clusters[candidate.index_b] ||
           state->changed[candidate.index_a] > candidate.stamp || state->changed[candidate.index_b] > candidate.stamp;
}

zq_status_t merge_closest(zq_clusterer_t *clusterer, int32_t dim, zq_merge_heap_t *heap, MergeState *state)
{
    zq_cluster_list_t *list = clusterer->clusters;
    const float merge_threshold = clusterer->params->merge_threshold;
    int32_t remaining = list->count;
    zq_merge_candidate_t candidate;
    while (remaining >= 2 && zq_merge_heap_pop(heap, &candidate)) {
        if (is_stale(state, candidate)) continue;
        if (candidate.distance > merge_threshold) break;
        const int32_t survivor = merge_pair(list, dim, state, candidate.index_a, candidate.index_b);
        if (survivor < 0) return ZQ_STATUS_OUT_OF_MEMORY;
        const zq_status_t status = push_survivor_pairs(heap, dim, state, survivor);
        if (status != ZQ_STATUS_SUCCESS) return status;
        remaining -= 1;
    }
    return ZQ_STATUS_SUCCESS;
}

} // namespace

zq_status_t zq_clusterer_merge_pass_heap(zq_clusterer_t *clusterer, int32_t dim)
{
    zq_cluster_list_t *list = clusterer->clusters;
    if (list->count > kMaxClusters) return ZQ_STATUS_OUT_OF_MEMORY;
    MergeState state;
    zq_status_t status = create_state(list, &state);
    zq_merge_heap_t *heap = nullptr;
    if (status == ZQ_STATUS_SUCCESS) status = zq_merge_heap_create(zq_merge_heap_initial_capacity(list->count), &heap);
    if (status == ZQ_STATUS_SUCCESS) status = push_all_pairs(heap, dim, &state);
    if (status == ZQ_STATUS_SUCCESS) status = merge_closest(clusterer, dim, heap, &state);
    zq_merge_heap_free(heap);
    free_state(&state);
    return status;
}

zq_status_t zq_clusterer_merge_pass(zq_clusterer_t *clusterer, int32_t dim)
{
    // The heap's limit holds for both procedures, so that a list gets the
    // same answer whichever of them decides it.
    if (clusterer->clusters->count > kMaxClusters) return ZQ_STATUS_OUT_OF_MEMORY;
    bool decided = false;
    const zq_status_t status = zq_clusterer_merge_pass_nearest(clusterer, dim, &decided);
    if (status != ZQ_STATUS_SUCCESS || decided) return status;
    return zq_clusterer_merge_pass_heap(clusterer, dim);
}
