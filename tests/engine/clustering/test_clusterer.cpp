// Speaker clustering driven through zq_clusterer_run (and its phases where a
// rule is only visible inside a run) with constructed unit embeddings.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "common/alloc.h"
#include "engine/clustering/cluster.h"
#include "engine/clustering/cluster_ops.h"
#include "engine/clustering/clusterer.h"
#include "engine/clustering/clusterer_phases.h"
#include "engine/clustering/int_vector.h"
#include "engine/kernels/float_kernels.h"

namespace {

constexpr int32_t kDim = 8;
using Vec = std::vector<float>;

Vec basis(int32_t i)
{
    Vec v(kDim, 0.0f);
    v[i] = 1.0f;
    return v;
}

// cos(a) * e_i + sin(a) * e_j, the angle in degrees.
Vec rotated(int32_t i, int32_t j, double degrees)
{
    const double a = degrees * M_PI / 180.0;
    Vec v(kDim, 0.0f);
    v[i] = static_cast<float>(std::cos(a));
    v[j] = static_cast<float>(std::sin(a));
    return v;
}

float distance(const Vec &u, const Vec &v) { return zq_cluster_distance(kDim, u.data(), v.data()); }

// Frame-major embeddings built turn by turn.
struct Frames {
    std::vector<float> data;
    Frames &add(const Vec &v, int32_t count)
    {
        for (int32_t k = 0; k < count; ++k) data.insert(data.end(), v.begin(), v.end());
        return *this;
    }
    int32_t size() const { return static_cast<int32_t>(data.size()) / kDim; }
};

// Labels expected turn by turn, in the order the turns were added.
std::vector<int32_t> repeat(std::initializer_list<std::pair<int32_t, int32_t>> runs)
{
    std::vector<int32_t> labels;
    for (auto [label, count] : runs) labels.insert(labels.end(), count, label);
    return labels;
}

struct Result {
    zq_status_t status;
    int32_t num_clusters;
    std::vector<int32_t> labels;
};

class Clusterer : public ::testing::Test {
protected:
    // Reference e0; every speaker direction used below is orthogonal to it.
    Vec reference = basis(0);
    zq_clustering_params_t params{};
    zq_clusterer_t *clusterer = nullptr;

    void SetUp() override
    {
        params.reference = reference.data();
        params.reference_dim = kDim;
        params.reference_threshold = 0.1f;
        params.online_threshold = 0.2f;
        params.merge_threshold = 0.3f;
        params.reassign_threshold = 0.4f;
        ASSERT_EQ(zq_clusterer_create(&params, &clusterer), ZQ_STATUS_SUCCESS);
    }
    void TearDown() override { zq_clusterer_free(clusterer); }

    Result run(const Frames &frames)
    {
        Result r{ZQ_STATUS_SUCCESS, -1, std::vector<int32_t>(frames.size(), -1)};
        r.status = zq_clusterer_run(clusterer, frames.data.data(), kDim, frames.size(), &r.num_clusters,
                                    r.labels.data());
        EXPECT_EQ(clusterer->clusters->count, 0);
        EXPECT_EQ(clusterer->clusters->head, nullptr);
        EXPECT_EQ(clusterer->clusters->tail, nullptr);
        return r;
    }

    // Phases 1 to 3 only: the clusters as the merging would find them.
    void run_until_merging(const Frames &frames)
    {
        zq_cluster_list_clear(clusterer->clusters);
        ASSERT_EQ(zq_clusterer_seed(clusterer, kDim), ZQ_STATUS_SUCCESS);
        ASSERT_EQ(zq_clusterer_online_pass(clusterer, frames.data.data(), kDim, frames.size()), ZQ_STATUS_SUCCESS);
        ASSERT_EQ(zq_clusterer_fold_small(clusterer), ZQ_STATUS_SUCCESS);
    }

    zq_cluster_t *push_cluster(const Vec &centroid, int32_t id, float weight, int32_t first_frame, int32_t frames)
    {
        zq_int_vector_t *list = nullptr;
        EXPECT_EQ(zq_int_vector_create(ZQ_FRAME_LIST_CAPACITY, &list), ZQ_STATUS_SUCCESS);
        for (int32_t k = 0; k < frames; ++k) zq_int_vector_push(list, first_frame + k);
        zq_cluster_t *cluster = nullptr;
        EXPECT_EQ(zq_cluster_create(centroid.data(), kDim, id, weight, list, &cluster), ZQ_STATUS_SUCCESS);
        zq_cluster_list_push(clusterer->clusters, cluster);
        return cluster;
    }

    std::vector<int32_t> ids() const
    {
        std::vector<int32_t> out;
        for (const zq_cluster_t *c = clusterer->clusters->head; c; c = c->next) out.push_back(c->id);
        return out;
    }
};

} // namespace

TEST_F(Clusterer, FramesNearTheReferenceAreAllNoSpeaker)
{
    Frames frames;
    frames.add(reference, 40).add(rotated(0, 3, 20.0), 40).add(rotated(0, 5, -30.0), 40);
    ASSERT_LT(distance(reference, rotated(0, 5, -30.0)), params.reference_threshold);
    const Result r = run(frames);
    ASSERT_EQ(r.status, ZQ_STATUS_SUCCESS);
    EXPECT_EQ(r.num_clusters, 1);
    EXPECT_EQ(r.labels, std::vector<int32_t>(120, 0));
}

TEST_F(Clusterer, ReferenceAndTwoSpeakersInOpeningOrder)
{
    // Speaker e2 opens first; its second turn opens a new cluster (only the
    // current cluster is compared online) that merges back into the first.
    Frames frames;
    frames.add(reference, 20).add(basis(2), 30).add(basis(1), 30).add(reference, 10).add(basis(2), 30);
    const Result r = run(frames);
    ASSERT_EQ(r.status, ZQ_STATUS_SUCCESS);
    EXPECT_EQ(r.num_clusters, 3);
    EXPECT_EQ(r.labels, repeat({{0, 20}, {1, 30}, {2, 30}, {0, 10}, {1, 30}}));

    // The list is empty again: a second run gives the same result.
    const Result again = run(frames);
    EXPECT_EQ(again.num_clusters, 3);
    EXPECT_EQ(again.labels, r.labels);
}

TEST_F(Clusterer, ShortBurstIsFoldedAndTheTurnMergesBack)
{
    Frames frames;
    frames.add(basis(1), 40).add(basis(2), 5).add(basis(1), 40);
    const Result r = run(frames);
    ASSERT_EQ(r.status, ZQ_STATUS_SUCCESS);
    EXPECT_EQ(r.num_clusters, 2);
    EXPECT_EQ(r.labels, repeat({{1, 40}, {0, 5}, {1, 40}}));
}

TEST_F(Clusterer, NoisySpeakersStayApart)
{
    std::mt19937 rng(7);
    std::normal_distribution<float> noise(0.0f, 0.04f);
    Frames frames;
    std::vector<int32_t> expected;
    const int32_t turns[][2] = {{1, 70}, {2, 50}, {1, 90}, {0, 20}, {2, 60}, {1, 40}};
    for (auto [speaker, length] : turns) {
        for (int32_t k = 0; k < length; ++k) {
            Vec v = basis(speaker);
            for (float &x : v) x += noise(rng);
            zq_vector_normalize(kDim, v.data(), v.data());
            frames.add(v, 1);
        }
        expected.insert(expected.end(), length, speaker == 0 ? 0 : speaker);
    }
    const Result r = run(frames);
    ASSERT_EQ(r.status, ZQ_STATUS_SUCCESS);
    EXPECT_EQ(r.num_clusters, 3);
    EXPECT_EQ(r.labels, expected); // e1 opened first, so e1 is 1 and e2 is 2
}

TEST_F(Clusterer, EarlyFrameJoinsTheReferenceThroughTheWeightedMean)
{
    // v fails the reference test but lies within the online threshold of
    // the reference centroid, which is the current cluster before any
    // speaker cluster opens.
    const Vec v = rotated(0, 1, 45.0);
    ASSERT_GT(distance(reference, v), params.reference_threshold);
    ASSERT_LT(distance(reference, v), params.online_threshold);
    Frames one;
    one.add(reference, 2).add(v, 1);
    ASSERT_EQ(zq_clusterer_seed(clusterer, kDim), ZQ_STATUS_SUCCESS);
    ASSERT_EQ(zq_clusterer_online_pass(clusterer, one.data.data(), kDim, one.size()), ZQ_STATUS_SUCCESS);
    const zq_cluster_t *ref = clusterer->clusters->tail;
    ASSERT_EQ(clusterer->clusters->count, 1);
    EXPECT_EQ(ref->weight, 4.0f); // 1 + two reference frames + v
    ASSERT_EQ(ref->frames->length, 3);
    Vec expected(kDim);
    for (int32_t i = 0; i < kDim; ++i) expected[i] = (v[i] * 1.0f + reference[i] * 3.0f) / (3.0f + 1.0f);
    zq_vector_normalize(kDim, expected.data(), expected.data());
    for (int32_t i = 0; i < kDim; ++i) EXPECT_EQ(ref->centroid[i], expected[i]) << i;
    zq_cluster_list_clear(clusterer->clusters);

    // Through a run: u is beyond the online threshold of e0 but within it of
    // the moved centroid, so u's frames join the reference only after v.
    params.merge_threshold = 0.05f;
    const Vec u = rotated(0, 1, 60.0);
    ASSERT_GT(distance(reference, u), params.online_threshold);
    Frames with_v, without_v;
    with_v.add(v, 1).add(u, 30);
    without_v.add(reference, 1).add(u, 30);
    const Result moved = run(with_v);
    EXPECT_EQ(moved.num_clusters, 1);
    EXPECT_EQ(moved.labels, std::vector<int32_t>(31, 0));
    const Result still = run(without_v);
    EXPECT_EQ(still.num_clusters, 2);
    EXPECT_EQ(still.labels, repeat({{0, 1}, {1, 30}}));
}

TEST_F(Clusterer, FoldingKeepsFifteenFramesAndDropsFourteen)
{
    // w is beyond the online threshold of e1 but within the reassign
    // threshold; the merge threshold keeps the two apart, so a w cluster
    // that survives folding moves into e1 in the minimum-duration pass.
    params.merge_threshold = 0.22f;
    const Vec w = rotated(1, 2, 60.0);
    ASSERT_GT(distance(basis(1), w), params.merge_threshold);
    ASSERT_LT(distance(basis(1), w), params.reassign_threshold);
    Frames fifteen, fourteen;
    fifteen.add(basis(1), 30).add(w, 15);
    fourteen.add(basis(1), 30).add(w, 14);
    const Result kept = run(fifteen);
    EXPECT_EQ(kept.num_clusters, 2);
    EXPECT_EQ(kept.labels, repeat({{1, 45}}));
    const Result folded = run(fourteen);
    EXPECT_EQ(folded.num_clusters, 2);
    EXPECT_EQ(folded.labels, repeat({{1, 30}, {0, 14}}));

    run_until_merging(fourteen);
    EXPECT_EQ(clusterer->clusters->count, 2);
    EXPECT_EQ(clusterer->clusters->tail->weight, 15.0f); // 1 + the 14 folded frames
    zq_cluster_list_clear(clusterer->clusters);
}

TEST_F(Clusterer, DistanceEqualToTheMergeThresholdMerges)
{
    Frames frames;
    frames.add(basis(1), 30).add(rotated(1, 2, 60.0), 30);
    run_until_merging(frames);
    ASSERT_EQ(clusterer->clusters->count, 3);
    const zq_cluster_t *b = clusterer->clusters->head;
    const float d = zq_cluster_distance(kDim, b->centroid, b->next->centroid);
    zq_cluster_list_clear(clusterer->clusters);

    params.merge_threshold = d;
    const Result merged = run(frames);
    EXPECT_EQ(merged.num_clusters, 2);
    EXPECT_EQ(merged.labels, repeat({{1, 60}}));
    params.merge_threshold = std::nextafter(d, 0.0f);
    const Result apart = run(frames);
    EXPECT_EQ(apart.num_clusters, 3);
    EXPECT_EQ(apart.labels, repeat({{1, 30}, {2, 30}}));
}

TEST_F(Clusterer, MergingSkipsCandidatesOfAbsorbedClusters)
{
    // A (id 1) absorbs B (id 2). The old pair B-C lies under the threshold
    // but names an absorbed id; the survivor's new pair with C lies above.
    const Vec a = rotated(1, 2, 0.0), b = rotated(1, 2, 30.0), c = rotated(1, 2, 70.0);
    params.merge_threshold = 0.15f;
    ASSERT_LT(distance(a, b), distance(b, c));
    ASSERT_LT(distance(b, c), params.merge_threshold);
    push_cluster(reference, 0, 1.0f, 0, 0);
    zq_cluster_t *ca = push_cluster(a, 1, 20.0f, 0, 20);
    push_cluster(b, 2, 20.0f, 20, 20);
    zq_cluster_t *cc = push_cluster(c, 3, 20.0f, 40, 20);
    ASSERT_EQ(zq_clusterer_merge_pass(clusterer, kDim), ZQ_STATUS_SUCCESS);
    EXPECT_EQ(ids(), (std::vector<int32_t>{3, 1, 0}));
    EXPECT_EQ(ca->weight, 40.0f);
    EXPECT_EQ(ca->frames->length, 40);
    EXPECT_EQ(cc->weight, 20.0f);
    Vec expected = a;
    for (int32_t i = 0; i < kDim; ++i) expected[i] = (b[i] * 20.0f + a[i] * 20.0f) / (20.0f + 20.0f);
    zq_vector_normalize(kDim, expected.data(), expected.data());
    for (int32_t i = 0; i < kDim; ++i) EXPECT_EQ(ca->centroid[i], expected[i]) << i;
    zq_cluster_list_clear(clusterer->clusters);
}

TEST_F(Clusterer, MergingSkipsCandidatesWhoseWeightChanged)
{
    // A absorbs B; the old pair A-C (under the threshold) carries A's old
    // weight, and the new pair A-C lies above the threshold.
    const Vec a = rotated(1, 2, 0.0), b = rotated(1, 2, 30.0), c = rotated(1, 2, -35.0);
    params.merge_threshold = 0.12f;
    ASSERT_LT(distance(a, b), distance(a, c));
    ASSERT_LT(distance(a, c), params.merge_threshold);
    push_cluster(reference, 0, 1.0f, 0, 0);
    push_cluster(a, 1, 20.0f, 0, 20);
    push_cluster(b, 2, 20.0f, 20, 20);
    push_cluster(c, 3, 20.0f, 40, 20);
    ASSERT_EQ(zq_clusterer_merge_pass(clusterer, kDim), ZQ_STATUS_SUCCESS);
    EXPECT_EQ(ids(), (std::vector<int32_t>{3, 1, 0}));
    zq_cluster_list_clear(clusterer->clusters);
}

TEST_F(Clusterer, MergeThatLeavesTheWeightKeepsTheOldCandidates)
{
    // B weighs nothing, so A absorbs it without changing its weight: A's
    // pair with C, pushed before, still matches A's weight and is taken at
    // its old distance. A's centroid starts longer than unit length, so the
    // merge's renormalisation moves it and the new pair with C lies above
    // the threshold.
    Vec a = rotated(1, 2, 0.0);
    for (float &x : a) x *= 1.25f;
    const Vec b = rotated(1, 2, 10.0), c = rotated(1, 2, 40.0);
    Vec moved = a;
    zq_centroid_weighted_mean(kDim, moved.data(), 20.0f, b.data(), 0.0f);
    const float before = distance(a, c), after = distance(moved, c);
    ASSERT_LT(distance(a, b), before);
    ASSERT_LT(before, distance(b, c));
    ASSERT_GT(after, distance(b, c));
    params.merge_threshold = before;
    push_cluster(reference, 0, 1.0f, 0, 0);
    zq_cluster_t *ca = push_cluster(a, 1, 20.0f, 0, 20);
    push_cluster(b, 2, 0.0f, 20, 20);
    push_cluster(c, 3, 20.0f, 40, 20);
    ASSERT_EQ(zq_clusterer_merge_pass(clusterer, kDim), ZQ_STATUS_SUCCESS);
    EXPECT_EQ(ids(), (std::vector<int32_t>{1, 0}));
    EXPECT_EQ(ca->weight, 40.0f);
    EXPECT_EQ(ca->frames->length, 60);
    zq_cluster_list_clear(clusterer->clusters);
}

TEST_F(Clusterer, MergingRefusesListsNoRunMakes)
{
    // Weights are frame counts: a negative or NaN weight is refused before
    // anything is merged.
    for (float weight : {-1.0f, std::nanf("")}) {
        push_cluster(reference, 0, 1.0f, 0, 0);
        push_cluster(basis(1), 1, 20.0f, 0, 20);
        push_cluster(basis(1), 2, weight, 20, 20);
        EXPECT_EQ(zq_clusterer_merge_pass(clusterer, kDim), ZQ_STATUS_INVALID_STATE);
        EXPECT_EQ(clusterer->clusters->count, 3);
        zq_cluster_list_clear(clusterer->clusters);
    }
    // More clusters than a candidate can name: their pairs could never fit a
    // heap, so the merging fails as out of memory at once.
    for (int32_t id = 0; id <= UINT16_MAX + 1; ++id) push_cluster(basis(id % kDim), id, 20.0f, 0, 0);
    const int64_t before = zq_mem_count();
    EXPECT_EQ(zq_clusterer_merge_pass(clusterer, kDim), ZQ_STATUS_OUT_OF_MEMORY);
    EXPECT_EQ(zq_mem_count(), before);
    EXPECT_EQ(clusterer->clusters->count, UINT16_MAX + 2);
    zq_cluster_list_clear(clusterer->clusters);
}

TEST_F(Clusterer, SpeakerNearTheReferenceMergesIntoIt)
{
    const Vec near = rotated(0, 1, 55.0);
    ASSERT_GT(distance(reference, near), params.online_threshold);
    ASSERT_LT(distance(reference, near), params.merge_threshold);
    Frames frames;
    frames.add(basis(2), 30).add(near, 30);
    const Result r = run(frames);
    EXPECT_EQ(r.num_clusters, 2);
    EXPECT_EQ(r.labels, repeat({{1, 30}, {0, 30}}));
}

TEST(ClustererMinLength, GrowsWithTheInput)
{
    const int32_t cases[][2] = {{0, 20},    {79, 20},   {80, 20},   {127, 20},  {128, 21},
                                {1999, 59}, {2000, 60}, {2001, 60}, {INT32_MAX, 60}};
    for (auto [n, m] : cases) EXPECT_EQ(zq_clusterer_min_length(n), m) << n;
}

TEST_F(Clusterer, MinimumLengthSeenThroughARun)
{
    // A 20-frame speaker survives at 127 frames (m = 20), not at 128 (m = 21).
    for (auto [n, survives] : {std::pair{127, true}, std::pair{128, false}}) {
        Frames frames;
        frames.add(reference, n - 20).add(basis(1), 20);
        const Result r = run(frames);
        EXPECT_EQ(r.num_clusters, survives ? 2 : 1) << n;
        EXPECT_EQ(r.labels, repeat({{0, n - 20}, {survives ? 1 : 0, 20}})) << n;
    }
}

TEST_F(Clusterer, ShortClusterAloneGoesToTheReference)
{
    params.reassign_threshold = 10.0f; // above every distance
    Frames frames;
    frames.add(reference, 10).add(basis(1), 16);
    const Result r = run(frames);
    EXPECT_EQ(r.num_clusters, 1);
    EXPECT_EQ(r.labels, std::vector<int32_t>(26, 0));
}

TEST_F(Clusterer, ShortNeighboursCombineThenFaceTheMinimum)
{
    // The newer short cluster moves into the older one, which is then judged
    // with the combined weight: 30 frames pass m = 20 but not m = 40.
    params.merge_threshold = 0.22f;
    const Vec w = rotated(1, 2, 60.0);
    for (auto [padding, label] : {std::pair{0, 1}, std::pair{1010, 0}}) {
        Frames frames;
        frames.add(reference, padding).add(basis(1), 15).add(w, 15);
        ASSERT_EQ(zq_clusterer_min_length(frames.size()), padding ? 40 : 20);
        const Result r = run(frames);
        EXPECT_EQ(r.num_clusters, label ? 2 : 1);
        EXPECT_EQ(r.labels, repeat({{0, padding}, {label, 30}})) << padding;
    }
}

TEST_F(Clusterer, NewestTargetWinsAmongEqualDistances)
{
    params.merge_threshold = 0.2f;
    const Vec t1 = rotated(1, 2, 60.0), t2 = rotated(1, 3, 60.0), k = basis(1);
    Frames frames;
    frames.add(t1, 30).add(t2, 30).add(k, 15);
    run_until_merging(frames);
    ASSERT_EQ(zq_clusterer_merge_pass(clusterer, kDim), ZQ_STATUS_SUCCESS);
    ASSERT_EQ(ids(), (std::vector<int32_t>{3, 2, 1, 0}));
    const zq_cluster_t *ck = clusterer->clusters->head;
    ASSERT_EQ(zq_cluster_distance(kDim, ck->centroid, ck->next->centroid),
              zq_cluster_distance(kDim, ck->centroid, ck->next->next->centroid));
    zq_cluster_list_clear(clusterer->clusters);

    const Result r = run(frames);
    EXPECT_EQ(r.num_clusters, 3);
    EXPECT_EQ(r.labels, repeat({{1, 30}, {2, 30}, {2, 15}}));
}

TEST_F(Clusterer, StartsFromAnEmptyListWhateverWasLeft)
{
    Frames frames;
    frames.add(basis(1), 30).add(basis(2), 30);
    const Result fresh = run(frames);
    // A stray cluster with a frame index far outside this input.
    push_cluster(basis(3), 0, 1.0f, 100000, 3);
    push_cluster(basis(4), 7, 50.0f, 200000, 60);
    const Result r = run(frames);
    ASSERT_EQ(r.status, ZQ_STATUS_SUCCESS);
    EXPECT_EQ(r.num_clusters, fresh.num_clusters);
    EXPECT_EQ(r.labels, fresh.labels);
}

TEST_F(Clusterer, RefusesBadArgumentsWithoutWritingOutputs)
{
    Frames frames;
    frames.add(basis(1), 30);
    int32_t labels[30];
    int32_t num_clusters = -5;
    std::fill(std::begin(labels), std::end(labels), -7);
    const float *e = frames.data.data();

    params.reference_dim = kDim - 1; // shorter than the embeddings
    EXPECT_EQ(zq_clusterer_run(clusterer, e, kDim, 30, &num_clusters, labels), ZQ_STATUS_INVALID_ARGUMENT);
    params.reference_dim = kDim;
    EXPECT_EQ(zq_clusterer_run(clusterer, e, 0, 30, &num_clusters, labels), ZQ_STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(zq_clusterer_run(clusterer, e, kDim, -1, &num_clusters, labels), ZQ_STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(zq_clusterer_run(clusterer, e, kDim, 30, &num_clusters, nullptr), ZQ_STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(zq_clusterer_run(clusterer, nullptr, kDim, 30, &num_clusters, labels), ZQ_STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(zq_clusterer_run(nullptr, e, kDim, 30, &num_clusters, labels), ZQ_STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(num_clusters, -5);
    for (int32_t l : labels) EXPECT_EQ(l, -7);
    EXPECT_EQ(clusterer->clusters->count, 0);

    // No frames: only the reference cluster.
    EXPECT_EQ(zq_clusterer_run(clusterer, nullptr, kDim, 0, &num_clusters, nullptr), ZQ_STATUS_SUCCESS);
    EXPECT_EQ(num_clusters, 1);

    // A longer reference is fine: only its first D values are used.
    params.reference_dim = kDim + 3;
    std::vector<float> longer(reference);
    longer.resize(kDim + 3, 0.5f);
    params.reference = longer.data();
    EXPECT_EQ(zq_clusterer_run(clusterer, e, kDim, 30, &num_clusters, labels), ZQ_STATUS_SUCCESS);
    EXPECT_EQ(num_clusters, 2);
}

TEST_F(Clusterer, EveryAllocationFailureIsCleanAndLeavesNoTrace)
{
    // All phases act: frame lists grow past 100, small clusters fold, pairs
    // merge (also into the reference) and short clusters move.
    params.merge_threshold = 0.22f;
    const Vec w = rotated(1, 2, 60.0);
    Frames frames;
    frames.add(reference, 130).add(basis(1), 120).add(basis(3), 5).add(basis(2), 40).add(basis(1), 40);
    frames.add(rotated(0, 4, 55.0), 30).add(w, 18).add(basis(2), 20);
    const int64_t before = zq_mem_count();
    const Result expected = run(frames);
    const int64_t allocations = zq_mem_count() - before;
    ASSERT_EQ(expected.status, ZQ_STATUS_SUCCESS);
    ASSERT_EQ(expected.num_clusters, 3);
    EXPECT_GT(allocations, 30);

    for (bool only_once : {false, true}) {
        int64_t n = 1;
        for (;; ++n) {
            zq_mem_fail_at(n, only_once);
            const Result r = run(frames);
            zq_mem_fail_at(0);
            if (r.status == ZQ_STATUS_SUCCESS) break;
            ASSERT_EQ(r.status, ZQ_STATUS_OUT_OF_MEMORY) << n;
            EXPECT_EQ(r.num_clusters, -1) << n;
            EXPECT_EQ(r.labels, std::vector<int32_t>(frames.size(), -1)) << n;
            const Result next = run(frames);
            ASSERT_EQ(next.num_clusters, expected.num_clusters) << n;
            ASSERT_EQ(next.labels, expected.labels) << n;
        }
        EXPECT_EQ(n, allocations + 1); // every allocation of the run has failed once
    }
}
