// Building, linking and combining clusters.
#pragma once

#include <cstdint>

#include "engine/clustering/cluster.h"

// (1 - dot(u, v)) * 0.5 over `dim` values: 0 for equal unit vectors, 0.5 for
// orthogonal ones, 1 for opposite ones.
float zq_cluster_distance(int32_t dim, const float *u, const float *v);

// out[j] = zq_cluster_distance(dim, u, others[j]) for every j < count.
void zq_cluster_distances(int32_t dim, const float *u, int32_t count, const float *const *others, float *out);

// c[i] = (v[i] * wv + c[i] * wc) / (wc + wv) for every i, then c is
// renormalised in place.
void zq_centroid_weighted_mean(int32_t dim, float *c, float wc, const float *v, float wv);

// A new cluster with a copy of `dim` values of `source` as its centroid, the
// given id and weight, and `frames` as its frame list. The cluster takes over
// `frames` in every case: on failure the list is freed with the half-built
// cluster. Clears *out first.
zq_status_t zq_cluster_create(const float *source, int32_t dim, int32_t id, float weight, zq_int_vector_t *frames,
                              zq_cluster_t **out);

// Inserts the cluster at the head (newest end) of the list.
void zq_cluster_list_push(zq_cluster_list_t *list, zq_cluster_t *cluster);

// Unlinks the cluster from the list and frees it with its centroid and frames.
void zq_cluster_list_remove(zq_cluster_list_t *list, zq_cluster_t *cluster);

// Moves the cluster's centroid to the weighted mean of itself (the cluster's
// weight) and `vector` (`weight`), adds `weight` to the cluster's weight and
// appends `frames` to its frame list. `frames` is freed in every case, also
// when the append fails (OUT_OF_MEMORY).
zq_status_t zq_cluster_merge(zq_cluster_t *cluster, const float *vector, int32_t dim, zq_int_vector_t *frames,
                             float weight);
