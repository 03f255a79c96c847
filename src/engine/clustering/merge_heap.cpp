


#include "engine/clustering/merge_heap.h"

#include "common/alloc.h"
#include "common/free_all.h"

static_assert(sizeof(zq_merge_candidate_t) == 12, "a candidate is twelve bytes");
static_assert(sizeof(zq_merge_pair_t) == 8, "a held pair is eight bytes");

zq_status_t zq_merge_heap_create(int32_t capacity, zq_merge_heap_t **out)
{
    *out = nullptr;
    if (capacity < 0) return ZQ_STATUS_INVALID_ARGUMENT;
    auto *heap = zq_mem_new<zq_merge_heap_t>();
    if (!heap) return ZQ_STATUS_OUT_OF_MEMORY;
    const int64_t slots = static_cast<int64_t>(capacity) + 1;
    heap->keys = zq_mem_new_array<float>(slots);
    if (!heap->keys) return zq_free_all(ZQ_STATUS_OUT_OF_MEMORY, heap, nullptr);
    heap->items = zq_mem_new_array<zq_merge_pair_t>(slots);
    if (!heap->items) return zq_free_all(ZQ_STATUS_OUT_OF_MEMORY, heap->keys, heap, nullptr);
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
    const size_t slots = static_cast<size_t>(capacity + 1);
    // The keys grow first: when the pair array then fails, the larger key
    // array is kept and the heap is otherwise unchanged.
    auto *keys = static_cast<float *>(zq_mem_realloc(heap->keys, slots * sizeof(float)));
    if (!keys) return ZQ_STATUS_OUT_OF_MEMORY;
    heap->keys = keys;
    auto *items = static_cast<zq_merge_pair_t *>(zq_mem_realloc(heap->items, slots * sizeof(zq_merge_pair_t)));
    if (!items) return ZQ_STATUS_OUT_OF_MEMORY;
    heap->items = items;
    heap->capacity = static_cast<int32_t>(capacity);
    return ZQ_STATUS_SUCCESS;
}

// Asks for the cache line at `address` ahead of its use; a hint only.
inline void prefetch(const void *address)
{
#if defined(__GNUC__) || defined(__clang__)
    __builtin_prefetch(address);
#else
    (void)address;
#endif
}

} // namespace

// Both sifts move a hole instead of swapping: the moving candidate is
// compared at every step exactly as if it had been swapped along, and is
// written once where it stops.
zq_status_t zq_merge_heap_push(zq_merge_heap_t *heap, const zq_merge_candidate_t &candidate)
{
    if (heap->count == heap->capacity) {
        const zq_status_t status = grow(heap);
        if (status != ZQ_STATUS_SUCCESS) return status;
    }
    float *keys = heap->keys;
    zq_merge_pair_t *items = heap->items;
    heap->count += 1;
    int32_t k = heap->count;
    const float key = candidate.distance;
    while (k >= 2 && keys[k / 2] > key) {
        keys[k] = keys[k / 2];
        items[k] = items[k / 2];
        k /= 2;
    }
    keys[k] = key;
    items[k] = {candidate.index_a, candidate.index_b, candidate.stamp};
    return ZQ_STATUS_SUCCESS;
}

bool zq_merge_heap_pop(zq_merge_heap_t *heap, zq_merge_candidate_t *out)
{
    if (heap->count == 0) return false;
    float *keys = heap->keys;
    zq_merge_pair_t *items = heap->items;
    const zq_merge_pair_t &top = items[1];
    *out = {keys[1], top.index_a, top.index_b, top.stamp};
    const int64_t count = heap->count - 1;
    const float key = keys[count + 1];
    const zq_merge_pair_t moving = items[count + 1];
    heap->count = static_cast<int32_t>(count);
    // The path goes down one level per step, and deep in a large heap every
    // level is a cache miss. While a level is read, the keys four levels below
    // k (slots 16k to 16k + 15, 64 bytes) and the pairs three levels below
    // (8k to 8k + 7, 64 bytes) are fetched ahead, each in at most two cache
    // lines. Prefetches change no result; they only overlap the misses.
    int64_t k = 1;
    while (k < count) {
        const int64_t keys_below = 16 * k;
        if (keys_below <= count) {
            prefetch(keys + keys_below);
            prefetch(keys + (keys_below + 15 <= count ? keys_below + 15 : count));
        }
        const int64_t items_below = 8 * k;
        if (items_below <= count) {
            prefetch(items + items_below);
            prefetch(&items[items_below + 7 <= count ? items_below + 7 : count].stamp);
        }
        const int64_t left = 2 * k;
        int64_t smallest = k;
        float smallest_key = key;
        if (left <= count && smallest_key > keys[left]) {
            smallest = left;
            smallest_key = keys[left];
        }
        if (left + 1 <= count && smallest_key > keys[left + 1]) {
            smallest = left + 1;
            smallest_key = keys[left + 1];
        }
        if (smallest == k) break;
        keys[k] = smallest_key;
        items[k] = items[smallest];
        k = smallest;
    }
    if (count > 0) {
        keys[k] = key;
        items[k] = moving;
    }
    return true;
}

void zq_merge_heap_free(zq_merge_heap_t *heap)
{
    if (!heap) return;
    zq_mem_free(heap->keys);
    zq_mem_free(heap->items);
    zq_mem_free(heap);
}
