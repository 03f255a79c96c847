// The phases of a clustering run, in the order zq_clusterer_run calls them.
// Each works on the clusterer's list; those that can fail return SUCCESS or
// OUT_OF_MEMORY and leave the list for the caller to clear.
#pragma once

#include <cstdint>

#include "engine/clustering/cluster.h"
#include "zq_quelda.h"

// Pushes the reference cluster (id 0, weight 1.0, no frames, centroid = the
// first `dim` values of the model's reference) on the empty list.
zq_status_t zq_clusterer_seed(zq_clusterer_t *clusterer, int32_t dim);

// Joins every frame to the reference cluster, to the current (most recently
// opened) cluster, or to a new cluster.
zq_status_t zq_clusterer_online_pass(zq_clusterer_t *clusterer, const float *embeddings, int32_t dim,
                                     int32_t num_frames);

// Folds every speaker cluster lighter than 15 frames into the reference.
zq_status_t zq_clusterer_fold_small(zq_clusterer_t *clusterer);

// Merges the closest pair of clusters until the closest distance exceeds the
// merge threshold: zq_clusterer_merge_pass_nearest, and the heap where that
// cannot decide.
zq_status_t zq_clusterer_merge_pass(zq_clusterer_t *clusterer, int32_t dim);

// The merging with the heap of candidates: every pair pushed, the closest
// popped, stale candidates passed over, the survivor's pairs pushed after
// each merge. Equal distances come off in the order the heap's layout gives.
zq_status_t zq_clusterer_merge_pass_heap(zq_clusterer_t *clusterer, int32_t dim);

// The same merging from each cluster's nearest partner, in time and memory
// that grow far more slowly with the number of clusters. It decides only
// lists whose weights are whole frame counts and whose merges never meet
// two pairs at the smallest distance (at or below the threshold), where the
// heap's order of equal distances cannot matter; then *decided is true and
// the list is as the heap would leave it. Otherwise *decided is false and
// the list is untouched. SUCCESS or OUT_OF_MEMORY.
zq_status_t zq_clusterer_merge_pass_nearest(zq_clusterer_t *clusterer, int32_t dim, bool *decided);

// Dissolves every speaker cluster lighter than the minimum length into its
// nearest speaker cluster or into the reference.
zq_status_t zq_clusterer_min_duration_pass(zq_clusterer_t *clusterer, int32_t dim, int32_t num_frames);

// Labels the frames (tail first, from 0), then frees every cluster.
void zq_clusterer_label(zq_clusterer_t *clusterer, int32_t *num_clusters, int32_t *labels);
