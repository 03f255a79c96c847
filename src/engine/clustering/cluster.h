// Cluster records and the containers of the speaker clustering.
#pragma once

#include <cstdint>

#include "engine/runtime.h"

struct zq_int_vector_t {
    int32_t capacity;
    int32_t length;
    int32_t *data;
};

struct zq_cluster_t {
    float *centroid; // D values, unit length
    float weight;    // frames merged in (+1 for the reference cluster)
    int32_t id;      // creation index within a run; 0 is the reference
    zq_int_vector_t *frames;
    zq_cluster_t *next; // older neighbour, toward the tail
    zq_cluster_t *prev; // newer neighbour, toward the head
};

void zq_int_vector_free(zq_int_vector_t *vector);
