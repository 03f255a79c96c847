// Min-heap of merge candidates keyed by distance, stored in a 1-based array:
// slot 0 is unused and the children of slot k are slots 2k and 2k + 1.
// Candidates are held by value in the slots, so pushing and popping allocate
// nothing unless the arrays have to grow.
#pragma once

#include <cstdint>

#include "zq_quelda.h"

// One pair of clusters and their distance as they were when pushed. The
// clusters are named by their index in the merging's table (see
// clusterer_merge.cpp), and `stamp` counts the merges done before the push:
// a later change to either cluster makes the candidate stale, which the
// merging recognises when it reaches the top. Twelve bytes in all, so that a
// heap of millions of candidates stays small and reads few cache lines.
struct zq_merge_candidate_t {
    float distance;
    uint16_t index_a;
    uint16_t index_b;
    uint32_t stamp;
};

// A held candidate apart from its distance.
struct zq_merge_pair_t {
    uint16_t index_a;
    uint16_t index_b;
    uint32_t stamp;
};

// Slot k holds the candidate {keys[k], items[k]}. The distances live in an
// array of their own: sifting reads only them, and twice as many fit in a
// cache line as whole candidates would.
struct zq_merge_heap_t {
    int32_t capacity;
    int32_t count;
    float *keys;            // capacity + 1 distances; slots 1..count are held
    zq_merge_pair_t *items; // capacity + 1 pairs, moved with their keys
};

// A new empty heap with room for `capacity` candidates (0 or more). Clears
// *out first. Release with zq_merge_heap_free().
zq_status_t zq_merge_heap_create(int32_t capacity, zq_merge_heap_t **out);

// Adds a copy of `candidate`. A full heap doubles its capacity first (0 grows
// to 1); when that fails, or would pass INT32_MAX, the heap is unchanged and
// the result is OUT_OF_MEMORY. The new candidate rises while its parent is
// strictly farther; an equal parent keeps its slot.
zq_status_t zq_merge_heap_push(zq_merge_heap_t *heap, const zq_merge_candidate_t &candidate);

// Removes the candidate of smallest distance into *out and returns true, or
// returns false (and leaves *out alone) when the heap is empty. The candidate
// of the last slot then sinks from the top: among equal children the left one
// rises, and a parent equal to its smaller child stays.
bool zq_merge_heap_pop(zq_merge_heap_t *heap, zq_merge_candidate_t *out);

// Frees the slot array and the heap; null is accepted.
void zq_merge_heap_free(zq_merge_heap_t *heap);
