#include "engine/merge_heap.h"

#include "common/alloc.h"
#include "engine/free_all.h"

zq_status_t zq_merge_heap_create(int32_t capacity, zq_merge_heap_t **out)
{
    *out = nullptr;
    if (capacity < 0) return ZQ_STATUS_INVALID_ARGUMENT;
    auto *heap = zq_mem_new<zq_merge_heap_t>();
    if (!heap) return ZQ_STATUS_OUT_OF_MEMORY;
    heap->items = zq_mem_new_array<zq_merge_candidate_t *>(static_cast<int64_t>(capacity) + 1);
    if (!heap->items) return zq_free_all(ZQ_STATUS_OUT_OF_MEMORY, heap, nullptr);
    heap->capacity = capacity;
    heap->count = 0;
    *out = heap;
    return ZQ_STATUS_SUCCESS;
}

namespace {

zq_status_t grow(zq_merge_heap_t *heap)
{
    const int64_t capacity = heap->capacity == 0 ? 1 : 2 * static_cast<int64_t>(heap->capacity);
    if (capacity >= INT32_MAX) return ZQ_STATUS_OUT_OF_MEMORY; // capacity + 1 slots must stay countable
    const size_t bytes = static_cast<size_t>(capacity + 1) * sizeof(zq_merge_candidate_t *);
    auto *items = static_cast<zq_merge_candidate_t **>(zq_mem_realloc(heap->items, bytes));
    if (!items) return ZQ_STATUS_OUT_OF_MEMORY;
    for (int64_t k = heap->capacity + 1; k <= capacity; ++k) items[k] = nullptr;
    heap->items = items;
    heap->capacity = static_cast<int32_t>(capacity);
    return ZQ_STATUS_SUCCESS;
}

void swap_slots(zq_merge_candidate_t **items, int32_t i, int32_t j)
{
    zq_merge_candidate_t *held = items[i];
    items[i] = items[j];
    items[j] = held;
}

} // namespace

zq_status_t zq_merge_heap_push(zq_merge_heap_t *heap, zq_merge_candidate_t *candidate)
{
    if (heap->count == heap->capacity) {
        const zq_status_t status = grow(heap);
        if (status != ZQ_STATUS_SUCCESS) return status;
    }
    heap->count += 1;
    zq_merge_candidate_t **items = heap->items;
    int32_t k = heap->count;
    items[k] = candidate;
    while (k >= 2 && items[k / 2]->distance > items[k]->distance) {
        swap_slots(items, k, k / 2);
        k /= 2;
    }
    return ZQ_STATUS_SUCCESS;
}

zq_merge_candidate_t *zq_merge_heap_pop(zq_merge_heap_t *heap)
{
    if (heap->count == 0) return nullptr;
    zq_merge_candidate_t **items = heap->items;
    zq_merge_candidate_t *top = items[1];
    items[1] = items[heap->count];
    items[heap->count] = nullptr;
    heap->count -= 1;
    const int32_t count = heap->count;
    if (count < 2) return top;
    int32_t k = 1;
    while (k < count) {
        int32_t smallest = k;
        // 2k and 2k + 1 are computed in 64 bits: k may pass INT32_MAX / 2.
        const int64_t left = 2 * static_cast<int64_t>(k);
        if (left <= count && items[k]->distance > items[left]->distance) smallest = static_cast<int32_t>(left);
        if (left + 1 <= count && items[smallest]->distance > items[left + 1]->distance)
            smallest = static_cast<int32_t>(left + 1);
        if (smallest == k) break;
        swap_slots(items, k, smallest);
        k = smallest;
    }
    return top;
}

void zq_merge_heap_free(zq_merge_heap_t *heap)
{
    if (!heap) return;
    if (heap->items)
        for (int32_t k = heap->count; k >= 1; --k) zq_mem_free(heap->items[k]);
    zq_mem_free(heap->items);
    zq_mem_free(heap);
}
