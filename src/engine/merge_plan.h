// The sequence of merges of the agglomerative pass, worked out on a table of
// pairwise distances instead of the candidate heap.
//
// The heap holds exactly one candidate that is not stale for every pair of
// clusters still in the list (a cluster's centroid only moves when its weight
// grows, which makes its older candidates stale), with the distance the pair
// has now. So the heap's next accepted merge is the pair of smallest present
// distance, as long as that pair is the only one at that distance: among
// equal distances the order is the heap's layout, which depends on every push
// and pop so far. The plan therefore keeps, for every cluster, its nearest
// neighbour and whether another cluster lies at the same distance, and gives
// up (ambiguous) when the smallest distance is shared or a distance is NaN;
// the caller then runs the heap itself. The centroids move on copies with the
// very operations the merges will apply, so the distances are the heap's
// bit for bit.
#pragma once

#include <cstdint>

#include "engine/cluster.h"

// One planned merge, by position in the list counted from the head.
struct zq_merge_step_t {
    int32_t survivor; // the lower id: keeps its place
    int32_t absorbed; // removed after the merge
};

// Plans the merges of the clusters of `list` until the smallest distance
// passes `merge_threshold` or one cluster is left. `steps` has room for
// list->count entries; *num_steps receives how many are planned. Sets
// *ambiguous (and plans nothing) when the heap's order cannot be told from
// the distances. SUCCESS or OUT_OF_MEMORY; the list is not changed.
zq_status_t zq_merge_plan(const zq_cluster_list_t *list, int32_t dim, float merge_threshold, zq_merge_step_t *steps,
                          int32_t *num_steps, bool *ambiguous);
