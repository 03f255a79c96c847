// The merging planned on distances (zq_clusterer_merge_pass) against the
// candidate heap (zq_clusterer_merge_pass_heap): the same clusters, weights,
// centroids (bit for bit) and frames on random lists, on lists full of exact
// ties, and with NaN centroids; plus the block dot kernel the plan relies on.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "common/alloc.h"
#include "engine/cluster.h"
#include "engine/cluster_ops.h"
#include "engine/clusterer_phases.h"
#include "engine/float_kernels.h"
#include "engine/int_vector.h"
#include "engine/merge_plan.h"

namespace {

// One cluster as a test describes it; frame lists hold one frame per unit of
// weight, numbered from `first_frame`.
struct Spec {
    std::vector<float> centroid;
    float weight;
};

struct Snapshot {
    int32_t id;
    float weight;
    std::vector<uint32_t> centroid_bits;
    std::vector<int32_t> frames;
    bool operator==(const Snapshot &) const = default;
};

class Lists {
public:
    explicit Lists(float merge_threshold)
    {
        params_.merge_threshold = merge_threshold;
        EXPECT_EQ(zq_clusterer_create(&params_, &planned_), ZQ_STATUS_SUCCESS);
        EXPECT_EQ(zq_clusterer_create(&params_, &heap_), ZQ_STATUS_SUCCESS);
    }
    ~Lists()
    {
        zq_clusterer_free(planned_);
        zq_clusterer_free(heap_);
    }

    // Pushes the specs oldest first: specs[0] becomes the tail (id 0).
    void build(const std::vector<Spec> &specs, int32_t dim)
    {
        for (zq_clusterer_t *c : {planned_, heap_}) {
            zq_cluster_list_clear(c->clusters);
            int32_t frame = 0;
            for (size_t i = 0; i < specs.size(); ++i) {
                zq_int_vector_t *frames = nullptr;
                ASSERT_EQ(zq_int_vector_create(ZQ_FRAME_LIST_CAPACITY, &frames), ZQ_STATUS_SUCCESS);
                for (int32_t k = 0; k < static_cast<int32_t>(specs[i].weight); ++k)
                    ASSERT_EQ(zq_int_vector_push(frames, frame++), ZQ_STATUS_SUCCESS);
                zq_cluster_t *cluster = nullptr;
                ASSERT_EQ(zq_cluster_create(specs[i].centroid.data(), dim, static_cast<int32_t>(i), specs[i].weight,
                                            frames, &cluster),
                          ZQ_STATUS_SUCCESS);
                zq_cluster_list_push(c->clusters, cluster);
            }
        }
    }

    static std::vector<Snapshot> snapshot(const zq_clusterer_t *c, int32_t dim)
    {
        std::vector<Snapshot> out;
        for (const zq_cluster_t *k = c->clusters->head; k; k = k->next) {
            Snapshot s{k->id, k->weight, std::vector<uint32_t>(dim), {}};
            std::memcpy(s.centroid_bits.data(), k->centroid, dim * sizeof(float));
            if (k->frames) s.frames.assign(k->frames->data, k->frames->data + k->frames->length);
            out.push_back(std::move(s));
        }
        return out;
    }

    // Runs both passes; returns the heap's result after checking they agree.
    std::vector<Snapshot> run_both(int32_t dim)
    {
        EXPECT_EQ(zq_clusterer_merge_pass(planned_, dim), ZQ_STATUS_SUCCESS);
        EXPECT_EQ(zq_clusterer_merge_pass_heap(heap_, dim), ZQ_STATUS_SUCCESS);
        const std::vector<Snapshot> heap = snapshot(heap_, dim);
        EXPECT_EQ(snapshot(planned_, dim), heap);
        return heap;
    }

    zq_clusterer_t *planned() { return planned_; }

private:
    zq_clustering_params_t params_{};
    zq_clusterer_t *planned_ = nullptr;
    zq_clusterer_t *heap_ = nullptr;
};

std::vector<float> unit(std::vector<float> v)
{
    zq_vector_normalize(static_cast<int32_t>(v.size()), v.data(), v.data());
    return v;
}

// Clusters scattered around a few speaker directions, as the online pass
// leaves them: many close pairs, a few far groups.
std::vector<Spec> scattered(std::mt19937 &rng, int32_t n, int32_t dim, int32_t speakers, float spread)
{
    std::normal_distribution<float> normal(0.0f, 1.0f);
    std::uniform_int_distribution<int32_t> weight(15, 300), pick(0, speakers - 1);
    std::vector<std::vector<float>> centres(speakers, std::vector<float>(dim));
    for (auto &c : centres)
        for (float &x : c) x = normal(rng);
    std::vector<Spec> specs;
    for (int32_t i = 0; i < n; ++i) {
        std::vector<float> v = centres[pick(rng)];
        for (float &x : v) x += spread * normal(rng);
        specs.push_back({unit(v), static_cast<float>(weight(rng))});
    }
    return specs;
}

} // namespace

TEST(DotBlocks, EveryVectorMatchesTheOrderedDotProduct)
{
    std::mt19937 rng(3);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    for (const int32_t n : {1, 7, 64}) {
        for (const int32_t num_blocks : {1, 2, 3, 4, 5, 9}) {
            const int32_t vectors = num_blocks * ZQ_DOT_BLOCK;
            std::vector<float> a(n), plain(static_cast<size_t>(vectors) * n), blocks(plain.size());
            for (float &x : a) x = normal(rng);
            for (int32_t j = 0; j < vectors; ++j)
                for (int32_t k = 0; k < n; ++k) {
                    const float x = normal(rng) * 1e3f;
                    plain[static_cast<size_t>(j) * n + k] = x;
                    blocks[static_cast<size_t>(j / ZQ_DOT_BLOCK) * n * ZQ_DOT_BLOCK + k * ZQ_DOT_BLOCK +
                           j % ZQ_DOT_BLOCK] = x;
                }
            std::vector<float> out(vectors);
            zq_vector_dot_blocks(n, a.data(), blocks.data(), num_blocks, out.data());
            for (int32_t j = 0; j < vectors; ++j) {
                const float expected = zq_vector_dot(n, a.data(), plain.data() + static_cast<size_t>(j) * n);
                ASSERT_EQ(std::memcmp(&out[j], &expected, sizeof(float)), 0) << n << " " << j;
            }
        }
    }
}

TEST(MergePlan, AgreesWithTheHeapOnRandomLists)
{
    std::mt19937 rng(11);
    for (int round = 0; round < 120; ++round) {
        const int32_t dim = round % 3 == 0 ? 8 : 64;
        const int32_t n = 2 + static_cast<int32_t>(rng() % 260);
        const int32_t speakers = 1 + static_cast<int32_t>(rng() % 5);
        const float spread = 0.05f + 0.05f * static_cast<float>(rng() % 8);
        const float threshold = 0.02f + 0.04f * static_cast<float>(rng() % 10);
        Lists lists(threshold);
        lists.build(scattered(rng, n, dim, speakers, spread), dim);
        lists.run_both(dim);
        if (HasFailure()) FAIL() << "round " << round << ", " << n << " clusters";
    }
}

TEST(MergePlan, AgreesWithTheHeapWhenDistancesTie)
{
    // Centroids from a coarse grid of directions, several of them repeated:
    // many pairs share their distance exactly, at the smallest distance too,
    // both disjoint pairs and pairs sharing a cluster.
    std::mt19937 rng(5);
    const int32_t dim = 4;
    for (int round = 0; round < 150; ++round) {
        std::uniform_int_distribution<int32_t> grid(-2, 2), weight(15, 40);
        const int32_t n = 3 + static_cast<int32_t>(rng() % 40);
        std::vector<Spec> specs;
        for (int32_t i = 0; i < n; ++i) {
            std::vector<float> v(dim);
            do {
                for (float &x : v) x = static_cast<float>(grid(rng));
            } while (v[0] == 0 && v[1] == 0 && v[2] == 0 && v[3] == 0);
            // Equal weights keep merged centroids on few values as well.
            specs.push_back({unit(v), round % 2 ? 20.0f : static_cast<float>(weight(rng))});
        }
        Lists lists(0.05f + 0.1f * static_cast<float>(round % 5));
        lists.build(specs, dim);
        lists.run_both(dim);
        if (HasFailure()) FAIL() << "round " << round;
    }
}

TEST(MergePlan, DisjointTiesThatCannotInteractArePlanned)
{
    // Two far-apart pairs at exactly the same distance: whichever the heap
    // takes first, the other follows, so the plan needs no heap.
    const int32_t dim = 4;
    const std::vector<Spec> specs = {{unit({1, 0, 0, 0}), 20}, {unit({1, 0.1f, 0, 0}), 20},
                                     {unit({0, 0, 1, 0}), 20}, {unit({0, 0, 1, 0.1f}), 20}};
    Lists lists(0.1f);
    lists.build(specs, dim);
    std::vector<zq_merge_step_t> steps(4);
    int32_t count = 0;
    bool ambiguous = true;
    ASSERT_EQ(zq_merge_plan(lists.planned()->clusters, dim, 0.1f, steps.data(), &count, &ambiguous),
              ZQ_STATUS_SUCCESS);
    EXPECT_FALSE(ambiguous);
    EXPECT_EQ(count, 2);
    const std::vector<Snapshot> merged = lists.run_both(dim);
    ASSERT_EQ(merged.size(), 2u);
    EXPECT_EQ(merged[0].id, 2);
    EXPECT_EQ(merged[1].id, 0);
}

TEST(MergePlan, TiesSharingAClusterAreLeftToTheHeap)
{
    // B lies exactly as far from A as from C: which pair merges first is the
    // heap's layout to decide.
    const int32_t dim = 4;
    const std::vector<Spec> specs = {{unit({1, 0, 0, 0}), 20}, {unit({1, 1, 0, 0}), 20}, {unit({0, 1, 0, 0}), 20}};
    Lists lists(0.2f);
    lists.build(specs, dim);
    std::vector<zq_merge_step_t> steps(3);
    int32_t count = 0;
    bool ambiguous = false;
    ASSERT_EQ(zq_merge_plan(lists.planned()->clusters, dim, 0.2f, steps.data(), &count, &ambiguous),
              ZQ_STATUS_SUCCESS);
    EXPECT_TRUE(ambiguous);
    EXPECT_EQ(count, 0);
    lists.run_both(dim);
}

TEST(MergePlan, TiedPairsWhoseMergeComesNearerAreLeftToTheHeap)
{
    // A-B and C-D are disjoint and tie exactly (the same coordinates in other
    // places), but A and B merged lie nearer to C than A lay to B: had the
    // heap taken A-B first, it would merge that centroid with C before C-D.
    const int32_t dim = 5;
    const float a = 0.5f, b = 0.001f, c = std::sqrt(0.75f);
    const std::vector<Spec> specs = {{unit({a, b, 0, 0, c}), 20}, {unit({b, a, 0, 0, c}), 20},
                                     {unit({0, 0, a, b, c}), 20}, {unit({0, 0, b, a, c}), 20}};
    std::vector<float> ab = specs[0].centroid;
    zq_centroid_weighted_mean(dim, ab.data(), 20.0f, specs[1].centroid.data(), 20.0f);
    const float tie = zq_cluster_distance(dim, specs[0].centroid.data(), specs[1].centroid.data());
    ASSERT_EQ(tie, zq_cluster_distance(dim, specs[2].centroid.data(), specs[3].centroid.data()));
    ASSERT_LT(zq_cluster_distance(dim, ab.data(), specs[2].centroid.data()), tie);
    Lists lists(0.3f);
    lists.build(specs, dim);
    std::vector<zq_merge_step_t> steps(4);
    int32_t count = 0;
    bool ambiguous = false;
    ASSERT_EQ(zq_merge_plan(lists.planned()->clusters, dim, 0.3f, steps.data(), &count, &ambiguous),
              ZQ_STATUS_SUCCESS);
    EXPECT_TRUE(ambiguous);
    lists.run_both(dim);
}

TEST(MergePlan, NaNCentroidsAreLeftToTheHeap)
{
    const int32_t dim = 4;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<Spec> specs = {
        {unit({1, 0, 0, 0}), 20}, {{nan, 0, 0, 0}, 20}, {unit({1, 0.05f, 0, 0}), 20}, {unit({0, 1, 0, 0}), 20}};
    Lists lists(0.3f);
    lists.build(specs, dim);
    std::vector<zq_merge_step_t> steps(4);
    int32_t count = 0;
    bool ambiguous = false;
    ASSERT_EQ(zq_merge_plan(lists.planned()->clusters, dim, 0.3f, steps.data(), &count, &ambiguous),
              ZQ_STATUS_SUCCESS);
    EXPECT_TRUE(ambiguous);
    lists.run_both(dim);
}

TEST(MergePlan, StopsAtTheThresholdAndAtOneCluster)
{
    const int32_t dim = 4;
    const std::vector<Spec> specs = {{unit({1, 0, 0, 0}), 20}, {unit({1, 0.2f, 0, 0}), 30}, {unit({0, 1, 0, 0}), 40}};
    const float near = zq_cluster_distance(dim, specs[0].centroid.data(), specs[1].centroid.data());
    {
        Lists apart(std::nextafter(near, 0.0f)); // just below the closest pair: nothing merges
        apart.build(specs, dim);
        EXPECT_EQ(apart.run_both(dim).size(), 3u);
    }
    {
        Lists equal(near); // a distance equal to the threshold merges
        equal.build(specs, dim);
        EXPECT_EQ(equal.run_both(dim).size(), 2u);
    }
    {
        Lists all(2.0f); // every distance is below: one cluster is left
        all.build(specs, dim);
        const std::vector<Snapshot> one = all.run_both(dim);
        ASSERT_EQ(one.size(), 1u);
        EXPECT_EQ(one[0].weight, 90.0f);
        EXPECT_EQ(one[0].frames.size(), 90u);
    }
}

TEST(MergePlan, EveryAllocationFailureReportsOutOfMemory)
{
    std::mt19937 rng(2);
    const int32_t dim = 8;
    const std::vector<Spec> specs = scattered(rng, 40, dim, 3, 0.2f);
    Lists lists(0.3f);
    lists.build(specs, dim);
    const std::vector<Snapshot> expected = lists.run_both(dim);
    for (const bool only_once : {false, true}) {
        int64_t n = 1;
        for (;; ++n) {
            lists.build(specs, dim);
            zq_mem_fail_at(n, only_once);
            const zq_status_t status = zq_clusterer_merge_pass(lists.planned(), dim);
            zq_mem_fail_at(0);
            if (status == ZQ_STATUS_SUCCESS) {
                EXPECT_EQ(Lists::snapshot(lists.planned(), dim), expected);
                break;
            }
            ASSERT_EQ(status, ZQ_STATUS_OUT_OF_MEMORY) << n;
        }
        EXPECT_GT(n, 10);
    }
}
