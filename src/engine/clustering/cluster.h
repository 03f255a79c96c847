// Cluster records, the cluster list and the clusterer that holds it.
#pragma once

#include <cstdint>

#include "engine/clustering/int_vector.h"
#include "engine/model/model.h"
#include "zq_quelda.h"

struct zq_cluster_t {
    float *centroid; // D values, unit length
    float weight;    // frames merged in (+1 for the reference cluster)
    int32_t id;      // creation index within a run; 0 is the reference
    zq_int_vector_t *frames;
    zq_cluster_t *next; // older neighbour, toward the tail
    zq_cluster_t *prev; // newer neighbour, toward the head
};

struct zq_cluster_list_t {
    int32_t count;
    zq_cluster_t *head; // newest
    zq_cluster_t *tail; // oldest
};

zq_status_t zq_cluster_list_create(zq_cluster_list_t **out);
// Releases every cluster (centroid, frame list, record) from the head to the
// tail and leaves the list empty.
void zq_cluster_list_clear(zq_cluster_list_t *list);
void zq_cluster_list_free(zq_cluster_list_t *list);

// The clusterer: the model's clustering block and the list a run works on.
struct zq_clusterer_t {
    const zq_clustering_params_t *params;
    zq_cluster_list_t *clusters;
};

zq_status_t zq_clusterer_create(const zq_clustering_params_t *params, zq_clusterer_t **out);
void zq_clusterer_free(zq_clusterer_t *clusterer);
