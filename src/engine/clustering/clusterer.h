// Speaker clustering: one label per frame from the frames' unit embeddings.
#pragma once

#include <cstdint>

#include "engine/clustering/cluster.h"
#include "zq_quelda.h"

// Clusters `num_frames` embeddings of `dim` floats each (frame j starts at
// j * dim) and writes one label per frame: 0 for the reference (no speaker)
// cluster, then 1, 2, ... for the surviving speaker clusters in the order
// they were opened. *num_clusters receives the cluster count, the reference
// cluster included.
//
// Every run starts from an empty cluster list and leaves it empty, also when
// it fails. Results: SUCCESS; OUT_OF_MEMORY when an allocation fails;
// INVALID_ARGUMENT for a missing pointer, dim < 1, num_frames < 0 or a
// reference embedding shorter than dim. On failure `labels` and
// *num_clusters are not written.
zq_status_t zq_clusterer_run(zq_clusterer_t *clusterer, const float *embeddings, int32_t dim, int32_t num_frames,
                             int32_t *num_clusters, int32_t *labels);

// Frames a speaker cluster needs to survive the minimum-duration pass of an
// input of `num_frames` frames: 20 below 80 frames, 60 above 2000, and
// 20 + (N - 80) / 48 in between.
int32_t zq_clusterer_min_length(int32_t num_frames);

// Initial capacity of the merge heap for n clusters: n * (n - 1) / 2, the
// number of initial pairs, computed without overflow and capped at
// ZQ_MERGE_HEAP_MAX_INITIAL_CAPACITY. The heap grows past it by doubling as
// merges push more pairs; the capacity never changes the order of the pops.
constexpr int32_t ZQ_MERGE_HEAP_MAX_INITIAL_CAPACITY = 1 << 22;
int32_t zq_merge_heap_initial_capacity(int32_t n);
