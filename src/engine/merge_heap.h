// Min-heap of merge candidates keyed by distance, stored in a 1-based array:
// slot 0 is unused and the children of slot k are slots 2k and 2k + 1.
#pragma once

#include <cstdint>

#include "engine/cluster.h"

// One pair of clusters as it was when pushed. Later changes to either
// cluster make it stale; the merging recognises that by id and weight.
struct zq_merge_candidate_t {
    float distance;
    int32_t id_a;
    float weight_a;
    int32_t id_b;
    float weight_b;
    zq_cluster_t *cluster_a; // not owned
    zq_cluster_t *cluster_b; // not owned
};

struct zq_merge_heap_t {
    int32_t capacity;
    int32_t count;
    zq_merge_candidate_t **items; // capacity + 1 slots; owns the candidates in slots 1..count
    // keys[k] is items[k]->distance, kept beside the slots so that sifting
    // compares contiguous floats instead of following a pointer per step.
    float *keys;
};

// A new empty heap with room for `capacity` candidates (0 or more). Clears
// *out first. Release with zq_merge_heap_free().
zq_status_t zq_merge_heap_create(int32_t capacity, zq_merge_heap_t **out);

// Takes ownership of `candidate` on success. A full heap doubles its
// capacity first (0 grows to 1); when that fails, or would pass INT32_MAX,
// the heap is unchanged, the candidate stays the caller's and the result is
// OUT_OF_MEMORY. The new candidate rises while its parent is strictly
// farther; an equal parent keeps its slot.
zq_status_t zq_merge_heap_push(zq_merge_heap_t *heap, zq_merge_candidate_t *candidate);

// Removes and returns the candidate of smallest distance (the caller owns
// it), or null when the heap is empty. Among equal children the left one
// rises, and a parent equal to its smaller child stays.
zq_merge_candidate_t *zq_merge_heap_pop(zq_merge_heap_t *heap);

// Frees the held candidates, the slot array and the heap; null is accepted.
void zq_merge_heap_free(zq_merge_heap_t *heap);
