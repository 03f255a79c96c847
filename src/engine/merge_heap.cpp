/*
 * Keeps merge candidates in a binary min-heap keyed by distance, holding owned candidate pointers
 * beside a float key array that every move updates in step. Push may first double both arrays
 * through grow and then sifts the new entry up. Pop moves the last entry to the root and sifts it
 * down. Only slots 1..count hold candidates, and free releases those before the arrays.
 */
#include "engine/merge_heap.h"

#include "common/alloc.h"
#include "engine/free_all.h"

zq_status_t zq_merge_heap_create(int32_t capacity, zq_merge_heap_t **out)
{
    *out = nullptr;
    if (capacity < 0) return ZQ_STATUS_INVALID_ARGUMENT;
    auto *heap = zq_mem_new<zq_merge_heap_t>();
    if (!heap) return ZQ_STATUS_OUT_OF_MEMORY;
    // One extra slot covers the unused slot 0, counted in 64 bits so that a capacity of INT32_MAX
    // does not overflow.
    const int64_t slots = static_cast<int64_t>(capacity) + 1;
    heap->items = zq_mem_new_array<zq_merge_candidate_t *>(slots);
    if (!heap->items) return zq_free_all(ZQ_STATUS_OUT_OF_MEMORY, heap, nullptr);
    heap->keys = zq_mem_new_array<float>(slots);
    if (!heap->keys) return zq_free_all(ZQ_STATUS_OUT_OF_MEMORY, heap->items, heap, nullptr);
    heap->capacity = capacity;
    heap->count = 0;
    *out = heap;
    return ZQ_STATUS_SUCCESS;
}

namespace {

zq_status_t grow(zq_merge_heap_t *heap)
{
    // Doubling turns 0 into 1 and 4 into 8; 2^30 becomes 2^31, which the next check refuses.
    const int64_t capacity = heap->capacity == 0 ? 1 : 2 * static_cast<int64_t>(heap->capacity);
    if (capacity >= INT32_MAX) return ZQ_STATUS_OUT_OF_MEMORY; // capacity + 1 slots must stay countable
    const size_t slots = static_cast<size_t>(capacity + 1);
    // The keys grow first: when the slot array then fails, the larger key
    // array is kept and the heap is otherwise unchanged.
    auto *keys = static_cast<float *>(zq_mem_realloc(heap->keys, slots * sizeof(float)));
    if (!keys) return ZQ_STATUS_OUT_OF_MEMORY;
    heap->keys = keys;
    auto *items = static_cast<zq_merge_candidate_t **>(zq_mem_realloc(heap->items, slots * sizeof(zq_merge_candidate_t *)));
    if (!items) return ZQ_STATUS_OUT_OF_MEMORY;
    // Slots past the old capacity start null, as pop leaves the slots it vacates.
    for (int64_t k = heap->capacity + 1; k <= capacity; ++k) items[k] = nullptr;
    heap->items = items;
    heap->capacity = static_cast<int32_t>(capacity);
    return ZQ_STATUS_SUCCESS;
}

void swap_slots(zq_merge_heap_t *heap, int32_t i, int32_t j)
{
    zq_merge_candidate_t *item = heap->items[i];
    heap->items[i] = heap->items[j];
    heap->items[j] = item;
    const float key = heap->keys[i];
    heap->keys[i] = heap->keys[j];
    heap->keys[j] = key;
}

} // namespace

zq_status_t zq_merge_heap_push(zq_merge_heap_t *heap, zq_merge_candidate_t *candidate)
{
    if (heap->count == heap->capacity) {
        const zq_status_t status = grow(heap);
        if (status != ZQ_STATUS_SUCCESS) return status;
    }
    heap->count += 1;
    int32_t k = heap->count;
    heap->items[k] = candidate;
    heap->keys[k] = candidate->distance;
    // Read after grow, which may move the key array.
    const float *keys = heap->keys;
    // Example: with keys 1, 3, 2 and a new 0 at slot 4, it swaps with slot 2, then with slot 1.
    while (k >= 2 && keys[k / 2] > keys[k]) {
        swap_slots(heap, k, k / 2);
        k /= 2;
    }
    return ZQ_STATUS_SUCCESS;
}

zq_merge_candidate_t *zq_merge_heap_pop(zq_merge_heap_t *heap)
{
    if (heap->count == 0) return nullptr;
    zq_merge_candidate_t *top = heap->items[1];
    heap->items[1] = heap->items[heap->count];
    heap->keys[1] = heap->keys[heap->count];
    heap->items[heap->count] = nullptr;
    heap->count -= 1;
    const int32_t count = heap->count;
    // Zero or one candidate left needs no sifting.
    if (count < 2) return top;
    const float *keys = heap->keys;
    int32_t k = 1;
    // A child exists only while its index is at most count; the checks below skip any missing one.
    while (k < count) {
        int32_t smallest = k;
        // 2k and 2k + 1 are computed in 64 bits: k may pass INT32_MAX / 2.
        const int64_t left = 2 * static_cast<int64_t>(k);
        if (left <= count && keys[k] > keys[left]) smallest = static_cast<int32_t>(left);
        if (left + 1 <= count && keys[smallest] > keys[left + 1]) smallest = static_cast<int32_t>(left + 1);
        if (smallest == k) break;
        swap_slots(heap, k, smallest);
        k = smallest;
    }
    return top;
}

void zq_merge_heap_free(zq_merge_heap_t *heap)
{
    if (!heap) return;
    if (heap->items)
        for (int32_t k = heap->count; k >= 1; --k) zq_mem_free(heap->items[k]);
    zq_mem_free(heap->keys);
    zq_mem_free(heap->items);
    zq_mem_free(heap);
}
