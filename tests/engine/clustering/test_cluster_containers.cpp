// Frame lists, the cluster list, cluster merging and the merge heap.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <vector>

#include "common/alloc.h"
#include "common/free_all.h"
#include "engine/clustering/cluster.h"
#include "engine/clustering/cluster_ops.h"
#include "engine/clustering/clusterer.h"
#include "engine/clustering/int_vector.h"
#include "engine/clustering/merge_heap.h"
#include "engine/kernels/float_kernels.h"

namespace {

// Copies the first `length` entries of the vector's data.
std::vector<int32_t> values_of(const zq_int_vector_t *v) { return {v->data, v->data + v->length}; }

// The caller owns the returned vector, or hands it over to a cluster as make_cluster does.
zq_int_vector_t *make_vector(int32_t capacity, std::initializer_list<int32_t> values)
{
    zq_int_vector_t *v = nullptr;
    EXPECT_EQ(zq_int_vector_create(capacity, &v), ZQ_STATUS_SUCCESS);
    for (int32_t x : values) EXPECT_EQ(zq_int_vector_push(v, x), ZQ_STATUS_SUCCESS);
    return v;
}

} // namespace

TEST(IntVector, PushDoublesCapacityWhenFull)
{
    // The test relies on ZQ_FRAME_LIST_CAPACITY being 100. After 100 pushes the capacity is still
    // 100; the 101st push doubles it to 200 and keeps every value.
    zq_int_vector_t *v = make_vector(ZQ_FRAME_LIST_CAPACITY, {});
    for (int32_t i = 0; i < 100; ++i) ASSERT_EQ(zq_int_vector_push(v, i), ZQ_STATUS_SUCCESS);
    EXPECT_EQ(v->capacity, 100);
    ASSERT_EQ(zq_int_vector_push(v, 100), ZQ_STATUS_SUCCESS);
    EXPECT_EQ(v->capacity, 200);
    EXPECT_EQ(v->length, 101);
    for (int32_t i = 0; i <= 100; ++i) ASSERT_EQ(v->data[i], i);
    zq_int_vector_free(v);
}

TEST(IntVector, ZeroCapacityGrowsOnFirstPush)
{
    // A vector created with zero capacity still accepts pushes; after three of them the capacity
    // is 4.
    zq_int_vector_t *v = make_vector(0, {});
    ASSERT_EQ(zq_int_vector_push(v, 7), ZQ_STATUS_SUCCESS);
    ASSERT_EQ(zq_int_vector_push(v, 8), ZQ_STATUS_SUCCESS);
    ASSERT_EQ(zq_int_vector_push(v, 9), ZQ_STATUS_SUCCESS);
    EXPECT_EQ(v->capacity, 4);
    EXPECT_EQ(values_of(v), (std::vector<int32_t>{7, 8, 9}));
    zq_int_vector_free(v);
}

TEST(IntVector, AppendGrowsToTwiceTheCombinedLength)
{
    struct Case {
        int32_t dst_capacity, dst_length, src_length, expected_capacity;
    };
    // Growth happens only when the combined length exceeds the capacity, and then goes to twice
    // that length: 60+41=101 becomes 202, and 0+9=9 over a capacity of 4 becomes 18. An empty
    // source leaves 10 unchanged.
    const Case cases[] = {
        {100, 60, 40, 100}, // exactly fits: no growth
        {100, 60, 41, 202}, // one past: twice the sum
        {4, 0, 9, 18},
        {10, 3, 0, 10},
    };
    for (const Case &c : cases) {
        zq_int_vector_t *dst = make_vector(c.dst_capacity, {});
        zq_int_vector_t *src = make_vector(1, {});
        for (int32_t i = 0; i < c.dst_length; ++i) zq_int_vector_push(dst, i);
        for (int32_t i = 0; i < c.src_length; ++i) zq_int_vector_push(src, 1000 + i);
        ASSERT_EQ(zq_int_vector_append(dst, src), ZQ_STATUS_SUCCESS);
        EXPECT_EQ(dst->capacity, c.expected_capacity) << c.dst_length << "+" << c.src_length;
        ASSERT_EQ(dst->length, c.dst_length + c.src_length);
        for (int32_t i = 0; i < c.dst_length; ++i) EXPECT_EQ(dst->data[i], i);
        for (int32_t i = 0; i < c.src_length; ++i) EXPECT_EQ(dst->data[c.dst_length + i], 1000 + i);
        // The source keeps its length, so append copies from it rather than consuming it.
        EXPECT_EQ(src->length, c.src_length);
        zq_int_vector_free(dst);
        zq_int_vector_free(src);
    }
}

TEST(IntVector, FailedGrowthLeavesVectorUnchanged)
{
    // At length 2 and capacity 2, both the push and the append need to grow, so failing their
    // first allocation must leave the data pointer, capacity and contents as they were.
    zq_int_vector_t *v = make_vector(2, {1, 2});
    zq_int_vector_t *src = make_vector(4, {3, 4, 5});
    int32_t *data = v->data;
    zq_mem_fail_at(1, true);
    EXPECT_EQ(zq_int_vector_push(v, 3), ZQ_STATUS_OUT_OF_MEMORY);
    zq_mem_fail_at(1, true);
    EXPECT_EQ(zq_int_vector_append(v, src), ZQ_STATUS_OUT_OF_MEMORY);
    zq_mem_fail_at(0);
    EXPECT_EQ(v->data, data);
    EXPECT_EQ(v->capacity, 2);
    EXPECT_EQ(values_of(v), (std::vector<int32_t>{1, 2}));
    zq_int_vector_free(v);
    zq_int_vector_free(src);
}

TEST(IntVector, CreateFailsCleanly)
{
    for (int64_t n = 1; n <= 2; ++n) {
        // The output starts as a non-null pointer (the address of `n`), so the check below proves
        // that create writes null when either of its two allocations fails.
        zq_int_vector_t *v = reinterpret_cast<zq_int_vector_t *>(&n);
        zq_mem_fail_at(n);
        EXPECT_EQ(zq_int_vector_create(100, &v), ZQ_STATUS_OUT_OF_MEMORY);
        zq_mem_fail_at(0);
        EXPECT_EQ(v, nullptr);
    }
}

TEST(FreeAll, FreesEveryPointerAndPassesTheStatusThrough)
{
    void *a = zq_mem_alloc(16);
    void *b = zq_mem_alloc(32);
    // zq_free_all takes a status followed by a null-terminated list of pointers, frees each
    // pointer and returns the status unchanged, whether the list holds pointers or only the
    // terminator.
    EXPECT_EQ(zq_free_all(ZQ_STATUS_OUT_OF_MEMORY, a, b, nullptr), ZQ_STATUS_OUT_OF_MEMORY);
    EXPECT_EQ(zq_free_all(ZQ_STATUS_SUCCESS, nullptr), ZQ_STATUS_SUCCESS);
}

namespace {

constexpr int32_t kDim = 4;

// Every test cluster has the unit centroid on the first axis. Its frame vector, with capacity 100,
// is handed over to the cluster.
zq_cluster_t *make_cluster(int32_t id, float weight, std::initializer_list<int32_t> frames)
{
    const float centroid[kDim] = {1.0f, 0.0f, 0.0f, 0.0f};
    zq_cluster_t *cluster = nullptr;
    EXPECT_EQ(zq_cluster_create(centroid, kDim, id, weight, make_vector(100, frames), &cluster), ZQ_STATUS_SUCCESS);
    return cluster;
}

// Ids from head to tail along `next`, checked against the walk from tail to
// head along `prev`.
std::vector<int32_t> ids_of(const zq_cluster_list_t *list)
{
    std::vector<int32_t> forward, backward;
    for (const zq_cluster_t *c = list->head; c; c = c->next) forward.push_back(c->id);
    // Inserting at the front puts the tail-to-head walk in head-to-tail order, so the two walks
    // can be compared directly and checked against `count`.
    for (const zq_cluster_t *c = list->tail; c; c = c->prev) backward.insert(backward.begin(), c->id);
    EXPECT_EQ(forward, backward);
    EXPECT_EQ(static_cast<int32_t>(forward.size()), list->count);
    return forward;
}

} // namespace

TEST(ClusterList, PushAtHeadAndRemoveAnywhere)
{
    zq_cluster_list_t *list = nullptr;
    ASSERT_EQ(zq_cluster_list_create(&list), ZQ_STATUS_SUCCESS);
    zq_cluster_t *c[5];
    for (int32_t i = 0; i < 5; ++i) {
        // Pushing at the head leaves the last cluster pushed at the front, so the ids come out in
        // reverse order.
        c[i] = make_cluster(i, 1.0f, {i});
        zq_cluster_list_push(list, c[i]);
    }
    EXPECT_EQ(list->head, c[4]);
    EXPECT_EQ(list->tail, c[0]);
    EXPECT_EQ(ids_of(list), (std::vector<int32_t>{4, 3, 2, 1, 0}));

    zq_cluster_list_remove(list, c[2]); // middle
    EXPECT_EQ(ids_of(list), (std::vector<int32_t>{4, 3, 1, 0}));
    zq_cluster_list_remove(list, c[4]); // head
    EXPECT_EQ(list->head, c[3]);
    EXPECT_EQ(ids_of(list), (std::vector<int32_t>{3, 1, 0}));
    zq_cluster_list_remove(list, c[0]); // tail
    EXPECT_EQ(list->tail, c[1]);
    EXPECT_EQ(ids_of(list), (std::vector<int32_t>{3, 1}));
    zq_cluster_list_remove(list, c[1]);
    zq_cluster_list_remove(list, c[3]); // last one
    EXPECT_EQ(list->count, 0);
    EXPECT_EQ(list->head, nullptr);
    EXPECT_EQ(list->tail, nullptr);

    // A single cluster pushed onto an empty list is both head and tail; freeing the list releases
    // it.
    zq_cluster_list_push(list, make_cluster(9, 1.0f, {}));
    EXPECT_EQ(list->head, list->tail);
    zq_cluster_list_free(list);
}

TEST(Cluster, CreateFailureReleasesTheFrameList)
{
    const float centroid[kDim] = {0.5f, 0.5f, 0.5f, 0.5f};
    for (int64_t n = 1; n <= 2; ++n) {
        zq_int_vector_t *frames = make_vector(100, {1, 2});
        zq_cluster_t *cluster = nullptr;
        zq_mem_fail_at(n);
        EXPECT_EQ(zq_cluster_create(centroid, kDim, 3, 2.0f, frames, &cluster), ZQ_STATUS_OUT_OF_MEMORY);
        zq_mem_fail_at(0);
        EXPECT_EQ(cluster, nullptr); // LeakSanitizer checks that frames went too
    }
    zq_cluster_t *cluster = nullptr;
    ASSERT_EQ(zq_cluster_create(centroid, kDim, 3, 2.0f, make_vector(100, {1, 2}), &cluster), ZQ_STATUS_SUCCESS);
    EXPECT_EQ(cluster->id, 3);
    EXPECT_EQ(cluster->weight, 2.0f);
    EXPECT_EQ(cluster->centroid[3], 0.5f);
    EXPECT_EQ(values_of(cluster->frames), (std::vector<int32_t>{1, 2}));
    // A list on the stack is cleared rather than freed: clearing releases the cluster it holds
    // without freeing the list itself.
    zq_cluster_list_t list{};
    zq_cluster_list_push(&list, cluster);
    zq_cluster_list_clear(&list);
}

TEST(Cluster, MergeTakesTheWeightedMeanAndTheFrames)
{
    zq_cluster_t *cluster = make_cluster(1, 3.0f, {0, 1, 2});
    const float v[kDim] = {0.0f, 0.6f, 0.8f, 0.0f};
    ASSERT_EQ(zq_cluster_merge(cluster, v, kDim, make_vector(100, {7, 8}), 2.0f), ZQ_STATUS_SUCCESS);
    // c[i] = (v[i] * 2 + c[i] * 3) / (3 + 2), then normalised.
    float expected[kDim] = {(0.0f * 2.0f + 1.0f * 3.0f) / 5.0f, (0.6f * 2.0f) / 5.0f, (0.8f * 2.0f) / 5.0f, 0.0f};
    // Before normalising, the mean is {0.6, 0.24, 0.32, 0}. The exact comparison requires merge to
    // use the same arithmetic and the same normaliser as this test.
    zq_vector_normalize(kDim, expected, expected);
    for (int32_t i = 0; i < kDim; ++i) EXPECT_EQ(cluster->centroid[i], expected[i]) << i;
    EXPECT_EQ(cluster->weight, 5.0f);
    EXPECT_EQ(values_of(cluster->frames), (std::vector<int32_t>{0, 1, 2, 7, 8}));

    // A failed append still releases the handed-over list.
    zq_int_vector_t *many = make_vector(200, {});
    // The cluster now holds 5 frames in a vector of capacity 100, so appending 150 more must grow
    // it; failing that growth makes the merge fail.
    for (int32_t i = 0; i < 150; ++i) zq_int_vector_push(many, i);
    zq_mem_fail_at(1, true);
    EXPECT_EQ(zq_cluster_merge(cluster, v, kDim, many, 1.0f), ZQ_STATUS_OUT_OF_MEMORY);
    zq_mem_fail_at(0);
    // The cluster survives the failed merge and is released by clearing a stack list.
    zq_cluster_list_t list{};
    zq_cluster_list_push(&list, cluster);
    zq_cluster_list_clear(&list);
}

TEST(ClusterDistance, IsHalfOfOneMinusTheDotProduct)
{
    const float x[2] = {1.0f, 0.0f}, y[2] = {0.0f, 1.0f}, z[2] = {-1.0f, 0.0f};
    // Identical unit vectors give 0, orthogonal ones give 0.5 and opposite ones give 1.
    EXPECT_EQ(zq_cluster_distance(2, x, x), 0.0f);
    EXPECT_EQ(zq_cluster_distance(2, x, y), 0.5f);
    EXPECT_EQ(zq_cluster_distance(2, x, z), 1.0f);
    const float u[3] = {0.1f, 0.7f, 0.3f}, w[3] = {0.9f, 0.2f, 0.4f};
    // The dot product is summed left to right, as the parentheses fix, so the exact float
    // comparison holds.
    const float dot = ((0.0f + 0.1f * 0.9f) + 0.7f * 0.2f) + 0.3f * 0.4f;
    EXPECT_EQ(zq_cluster_distance(3, u, w), (1.0f - dot) * 0.5f);
}

namespace {

// A heap whose candidates carry only a distance; `tag` (the stamp) tells them
// apart, and the two indices are derived from it to show that the whole
// candidate travels with its distance.
struct HeapFixture {
    // `pushed` counts the pushes so far and is the tag given to the next candidate.
    zq_merge_heap_t *heap = nullptr;
    int32_t pushed = 0;

    explicit HeapFixture(int32_t capacity) { EXPECT_EQ(zq_merge_heap_create(capacity, &heap), ZQ_STATUS_SUCCESS); }
    ~HeapFixture() { zq_merge_heap_free(heap); }

    static zq_merge_candidate_t make(float distance, int32_t tag)
    {
        // index_a is the tag and index_b its complement, each cut to 16 bits, and the stamp is the
        // tag itself: tag 3 gives index_a 3 and index_b 65532.
        return {distance, static_cast<uint16_t>(tag), static_cast<uint16_t>(~tag), static_cast<uint32_t>(tag)};
    }
    void push(float distance) { EXPECT_EQ(zq_merge_heap_push(heap, make(distance, pushed++)), ZQ_STATUS_SUCCESS); }
    // Pops one candidate and returns its tag (-1 when empty).
    int32_t pop()
    {
        zq_merge_candidate_t c{};
        if (!zq_merge_heap_pop(heap, &c)) return -1;
        const auto tag = static_cast<int32_t>(c.stamp);
        EXPECT_EQ(c.index_a, static_cast<uint16_t>(tag));
        EXPECT_EQ(c.index_b, static_cast<uint16_t>(~tag));
        return tag;
    }
    // Slot 1 holds the top of the heap, and its children are slots 2 and 3.
    int32_t tag_at(int32_t slot) const { return static_cast<int32_t>(heap->items[slot].stamp); }
};

} // namespace

TEST(MergeHeap, PopsInDistanceOrder)
{
    HeapFixture h(4);
    // Ten pushes into a heap of capacity 4 double it twice, to 16. Each popped distance is no
    // smaller than the one before and matches the distance pushed under its stamp.
    const float distances[] = {0.7f, 0.1f, 0.5f, 0.3f, 0.9f, 0.2f, 0.8f, 0.4f, 0.6f, 0.0f};
    for (float d : distances) h.push(d);
    EXPECT_EQ(h.heap->count, 10);
    EXPECT_EQ(h.heap->capacity, 16);
    float last = -1.0f;
    for (int32_t i = 0; i < 10; ++i) {
        zq_merge_candidate_t c{};
        ASSERT_TRUE(zq_merge_heap_pop(h.heap, &c));
        EXPECT_GE(c.distance, last);
        EXPECT_EQ(c.distance, distances[c.stamp]);
        last = c.distance;
    }
    // Popping an empty heap returns false and leaves the output candidate as it was.
    zq_merge_candidate_t untouched = HeapFixture::make(9.0f, 9);
    EXPECT_FALSE(zq_merge_heap_pop(h.heap, &untouched));
    EXPECT_EQ(untouched.stamp, 9u);
    EXPECT_EQ(h.heap->count, 0);
}

TEST(MergeHeap, EqualDistancesKeepTheParentAndPreferTheLeftChild)
{
    {
        HeapFixture h(8);
        h.push(1.0f); // tag 0
        h.push(1.0f); // tag 1: an equal parent stops the rise
        EXPECT_EQ(h.tag_at(1), 0);
        EXPECT_EQ(h.tag_at(2), 1);
    }
    {
        HeapFixture h(8);
        // After the top is popped, the 2.0 from slot 4 moves up. The sift-down picks the left
        // child (tag 1) when both children are equal, and the 2.0 settles in slot 2.
        h.push(0.5f); // slot 1
        h.push(1.0f); // slot 2, left
        h.push(1.0f); // slot 3, right
        h.push(2.0f); // slot 4
        EXPECT_EQ(h.pop(), 0);
        EXPECT_EQ(h.tag_at(1), 1); // the left child rose
        EXPECT_EQ(h.tag_at(2), 3);
        EXPECT_EQ(h.tag_at(3), 2);
    }
    {
        // The moved-up candidate equals its smaller child: it stays on top.
        HeapFixture h(8);
        h.push(0.5f);
        h.push(1.0f);
        h.push(3.0f);
        h.push(1.0f);
        EXPECT_EQ(h.pop(), 0); // slot 4 (tag 3, 1.0) moves to slot 1
        EXPECT_EQ(h.tag_at(1), 3);
        EXPECT_EQ(h.tag_at(2), 1);
    }
}

TEST(MergeHeap, PopLeavingTwoPutsTheSmallerFirst)
{
    HeapFixture h(4);
    // After the pop, the 0.5 from slot 3 moves to the top and swaps with its only child, 0.3.
    // `keys` holds the distance of each slot alongside `items`.
    h.push(0.1f);
    h.push(0.3f);
    h.push(0.5f);
    EXPECT_EQ(h.pop(), 0);
    ASSERT_EQ(h.heap->count, 2);
    EXPECT_EQ(h.tag_at(1), 1);
    EXPECT_EQ(h.tag_at(2), 2);
    EXPECT_EQ(h.heap->keys[1], 0.3f);
    EXPECT_EQ(h.heap->keys[2], 0.5f);
}

TEST(MergeHeap, DeepHeapPopsLikeASortedList)
{
    // Enough candidates for the sift-down to run many levels deep, with
    // repeated distances; ties leave in an order fixed by the layout, so
    // only the distances are compared with the sorted list.
    HeapFixture h(0);
    std::vector<float> sorted;
    // Shifting the 32-bit state right by 20 leaves 12 bits, so the distances fall in [0, 1) in
    // steps of 1/4096, and 100000 draws repeat many values.
    uint32_t x = 12345;
    for (int32_t i = 0; i < 100000; ++i) {
        x = x * 1664525u + 1013904223u;
        const float d = static_cast<float>(x >> 20) / 4096.0f;
        sorted.push_back(d);
        h.push(d);
    }
    std::sort(sorted.begin(), sorted.end());
    for (float expected : sorted) {
        zq_merge_candidate_t c{};
        ASSERT_TRUE(zq_merge_heap_pop(h.heap, &c));
        ASSERT_EQ(c.distance, expected);
        ASSERT_EQ(c.index_a, static_cast<uint16_t>(c.stamp));
        ASSERT_EQ(c.index_b, static_cast<uint16_t>(~c.stamp));
    }
    EXPECT_EQ(h.pop(), -1);
}

TEST(MergeHeap, GrowsFromAnyCapacity)
{
    for (int32_t capacity : {0, 1, 2}) {
        HeapFixture h(capacity);
        // Distances 5 down to 1 go in under tags 0 to 4, so tags must come out in the order 4 down
        // to 0 for every starting capacity, 0 included.
        for (int32_t i = 0; i < 5; ++i) h.push(static_cast<float>(5 - i));
        EXPECT_EQ(h.heap->count, 5);
        EXPECT_GE(h.heap->capacity, 5);
        for (int32_t i = 4; i >= 0; --i) EXPECT_EQ(h.pop(), i);
    }
}

TEST(MergeHeap, FailedGrowthLeavesTheHeapUnchanged)
{
    HeapFixture h(2);
    h.push(0.2f);
    h.push(0.4f);
    const zq_merge_pair_t *items = h.heap->items;
    const zq_merge_candidate_t extra = HeapFixture::make(0.1f, 7);
    // Failing either the key-array or the pair-array allocation must leave the pair array,
    // capacity, count and top candidate unchanged.
    for (int64_t n = 1; n <= 2; ++n) { // the key array, then the pair array
        zq_mem_fail_at(n, true);
        EXPECT_EQ(zq_merge_heap_push(h.heap, extra), ZQ_STATUS_OUT_OF_MEMORY);
        zq_mem_fail_at(0);
        EXPECT_EQ(h.heap->items, items);
        EXPECT_EQ(h.heap->capacity, 2);
        EXPECT_EQ(h.heap->count, 2);
        EXPECT_EQ(h.tag_at(1), 0);
        EXPECT_EQ(h.heap->keys[1], 0.2f);
    }
    EXPECT_EQ(h.pop(), 0);
    EXPECT_EQ(h.pop(), 1);
    // The heap still accepts pushes after being emptied.
    h.push(0.3f);

    // Doubling past INT32_MAX is refused before anything is allocated.
    const int32_t capacity = h.heap->capacity, count = h.heap->count;
    // Capacity and count are set to 2^30, so doubling would pass INT32_MAX. The true values are
    // restored afterwards so the heap is freed with its real sizes.
    h.heap->capacity = h.heap->count = INT32_MAX / 2 + 1;
    EXPECT_EQ(zq_merge_heap_push(h.heap, extra), ZQ_STATUS_OUT_OF_MEMORY);
    h.heap->capacity = capacity;
    h.heap->count = count;
}

TEST(MergeHeap, CreateFailsCleanly)
{
    // Failing any one of create's three allocations returns out of memory and leaves the output
    // null.
    for (int64_t n = 1; n <= 3; ++n) {
        zq_merge_heap_t *heap = nullptr;
        zq_mem_fail_at(n);
        EXPECT_EQ(zq_merge_heap_create(6, &heap), ZQ_STATUS_OUT_OF_MEMORY);
        zq_mem_fail_at(0);
        EXPECT_EQ(heap, nullptr);
    }
    // Freeing a null heap is accepted.
    zq_merge_heap_free(nullptr);
}

TEST(MergeHeap, InitialCapacityIsThePairsWithoutOverflow)
{
    struct Case {
        int32_t n, capacity;
    };
    // The initial capacity is n*(n-1)/2 pairs, so 3 gives 3 and 1000 gives 499500. From 2897
    // upward it is capped at ZQ_MERGE_HEAP_MAX_INITIAL_CAPACITY, and this holds even for values of
    // n whose 32-bit product would overflow.
    const Case cases[] = {
        {0, 0},
        {1, 0},
        {2, 1},
        {3, 3},
        {1000, 499500},
        {2896, 2896 * 2895 / 2}, // 4191960, the last under the cap
        {2897, ZQ_MERGE_HEAP_MAX_INITIAL_CAPACITY},
        {46341, ZQ_MERGE_HEAP_MAX_INITIAL_CAPACITY}, // 46341 * 46340 still fits int32
        {46342, ZQ_MERGE_HEAP_MAX_INITIAL_CAPACITY}, // the int32 product would overflow
        {INT32_MAX, ZQ_MERGE_HEAP_MAX_INITIAL_CAPACITY},
    };
    for (const Case &c : cases) EXPECT_EQ(zq_merge_heap_initial_capacity(c.n), c.capacity) << c.n;
}
