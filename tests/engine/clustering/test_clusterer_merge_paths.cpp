// The merging from nearest partners against the heap of candidates: on the
// same cluster list both must leave the same clusters (ids, order, weights,
// centroids bit for bit, frames), and whole runs built on either must give
// the same labels. The inputs range from noisy speakers, where every distance
// differs, to duplicated embeddings and quantised directions, where equal
// distances are everywhere and the heap's order of ties decides.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "engine/clustering/cluster.h"
#include "engine/clustering/cluster_ops.h"
#include "engine/clustering/clusterer.h"
#include "engine/clustering/clusterer_phases.h"
#include "engine/clustering/int_vector.h"
#include "engine/kernels/float_kernels.h"

namespace {

// Noisy adds Gaussian noise to each frame; Duplicated emits each speaker's direction exactly;
// Quantised adds noise, then truncates every value toward zero to a multiple of 0.25 before
// normalising; Repeated builds an eighth of the input and copies it to fill the rest.
enum class Kind { Noisy, Duplicated, Quantised, Repeated };

// One row of kCases. sigma scales the per-frame noise and is unused for Duplicated. seed feeds the
// generator, so a case yields the same input on every call to generate.
struct Case {
    const char *name;
    Kind kind;
    int32_t dim;
    int32_t frames;
    int32_t speakers;
    float sigma;
    float merge_threshold;
    uint32_t seed;
};

// Takes the vector by value and normalises that copy in place, so the caller's vector is never
// changed.
std::vector<float> unit(std::vector<float> v)
{
    zq_vector_normalize(static_cast<int32_t>(v.size()), v.data(), v.data());
    return v;
}

// reference is a unit direction of dim values; embeddings is frame-major, frames * dim floats once
// generate returns.
struct Input {
    std::vector<float> reference;
    std::vector<float> embeddings;
};

// Turns of 15 to 60 frames, each a speaker's direction (plus noise, unless
// duplicated); pauses near the reference now and then. Repeated: a block of
// noisy frames copied over and over, so whole clusters come out identical.
Input generate(const Case &c)
{
    // The reference is drawn first, then the speakers, then the turns, all from this one engine.
    // Changing the order of any draw changes every later value.
    std::mt19937 rng(c.seed);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    std::uniform_int_distribution<int32_t> turn(15, 60), percent(0, 99);
    auto direction = [&] {
        std::vector<float> v(c.dim);
        for (float &x : v) x = normal(rng);
        return unit(v);
    };
    Input in;
    in.reference = direction();
    std::vector<std::vector<float>> speakers;
    for (int32_t s = 0; s < c.speakers; ++s) speakers.push_back(direction());
    const size_t total = static_cast<size_t>(c.frames) * c.dim;
    // For kinds other than Repeated, block equals total, so the copy loop below never runs.
    // Example: repeated_noisy_d32 has 24000 * 32 = 768000 floats and a block of 96000 (3000
    // frames), which is then copied seven times.
    const size_t block = c.kind == Kind::Repeated ? total / 8 : total;
    auto emit = [&](const std::vector<float> &d, int32_t count) {
        // The size check cuts the last turn short once the block is full, so a turn may have fewer
        // than 15 frames.
        for (int32_t k = 0; k < count && in.embeddings.size() < block; ++k) {
            std::vector<float> v(d);
            if (c.kind != Kind::Duplicated) {
                for (float &x : v) x += c.sigma * normal(rng);
                if (c.kind == Kind::Quantised)
                    for (float &x : v) x = static_cast<float>(static_cast<int32_t>(x * 4.0f)) * 0.25f;
                v = unit(v);
            }
            in.embeddings.insert(in.embeddings.end(), v.begin(), v.end());
        }
    };
    std::uniform_int_distribution<int32_t> who(0, c.speakers - 1);
    while (in.embeddings.size() < block) {
        // One draw after the other: the order in which a call's arguments
        // are evaluated differs between compilers.
        const int32_t count = turn(rng);
        const int32_t speaker = who(rng);
        emit(speakers[static_cast<size_t>(speaker)], count);
        // On about 15 of every 100 turns, a pause of 15 to 60 frames near the reference follows,
        // with its own length draw.
        if (percent(rng) < 15) emit(in.reference, turn(rng));
    }
    while (in.embeddings.size() < total) {
        // The last copy can be partial. Every copy starts at the first frame, so each repeat
        // reproduces the opening turns.
        const size_t n = std::min(block, total - in.embeddings.size());
        in.embeddings.insert(in.embeddings.end(), in.embeddings.begin(), in.embeddings.begin() + n);
    }
    return in;
}

// Copies out one cluster so lists from two clusterers can be compared after either is changed or
// freed. The defaulted == compares floats by value; same_bits is the stricter check used by the
// tests.
struct Snapshot {
    int32_t id;
    float weight;
    std::vector<float> centroid;
    std::vector<int32_t> frames;
    bool operator==(const Snapshot &) const = default;
};

std::vector<Snapshot> snapshot(const zq_cluster_list_t *list, int32_t dim)
{
    std::vector<Snapshot> out;
    for (const zq_cluster_t *c = list->head; c; c = c->next) {
        Snapshot s{c->id, c->weight, std::vector<float>(c->centroid, c->centroid + dim),
                   std::vector<int32_t>(c->frames->data, c->frames->data + c->frames->length)};
        out.push_back(std::move(s));
    }
    return out;
}

bool same_bits(const std::vector<Snapshot> &a, const std::vector<Snapshot> &b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].id != b[i].id || a[i].frames != b[i].frames || a[i].centroid.size() != b[i].centroid.size())
            return false;
        if (std::memcmp(&a[i].weight, &b[i].weight, sizeof(float)) != 0) return false;
        if (std::memcmp(a[i].centroid.data(), b[i].centroid.data(), a[i].centroid.size() * sizeof(float)) != 0)
            return false;
    }
    return true;
}

// Owns one clusterer over one generated input. Two Runners made from the same Case start from
// identical inputs. params.reference points into in.reference, and both are members, so they must
// stay in place for the clusterer's lifetime.
struct Runner {
    zq_clustering_params_t params{};
    zq_clusterer_t *clusterer = nullptr;
    Input in;
    int32_t dim = 0, frames = 0;

    explicit Runner(const Case &c) : in(generate(c)), dim(c.dim), frames(c.frames)
    {
        params.reference = in.reference.data();
        params.reference_dim = c.dim;
        params.reference_threshold = 0.1f;
        params.online_threshold = 0.2f;
        params.merge_threshold = c.merge_threshold;
        params.reassign_threshold = 0.35f;
        EXPECT_EQ(zq_clusterer_create(&params, &clusterer), ZQ_STATUS_SUCCESS);
    }
    ~Runner() { zq_clusterer_free(clusterer); }

    // The clusters as the merging finds them.
    void until_merging()
    {
        // Leftover clusters are cleared before seeding, so the phases start from an empty list.
        zq_cluster_list_clear(clusterer->clusters);
        ASSERT_EQ(zq_clusterer_seed(clusterer, dim), ZQ_STATUS_SUCCESS);
        ASSERT_EQ(zq_clusterer_online_pass(clusterer, in.embeddings.data(), dim, frames), ZQ_STATUS_SUCCESS);
        ASSERT_EQ(zq_clusterer_fold_small(clusterer), ZQ_STATUS_SUCCESS);
    }

    // Runs the minimum-duration pass and labelling on whatever list the merging left. The cluster
    // count is appended as a last element, so one vector comparison checks the labels and the
    // count together.
    std::vector<int32_t> finish()
    {
        std::vector<int32_t> labels(frames, -1);
        int32_t count = 0;
        EXPECT_EQ(zq_clusterer_min_duration_pass(clusterer, dim, frames), ZQ_STATUS_SUCCESS);
        zq_clusterer_label(clusterer, &count, labels.data());
        labels.push_back(count);
        return labels;
    }
};

// clang-format off
const Case kCases[] = {
    // name                      kind              dim  frames spk sigma  merge  seed
    {"noisy_two_d64",            Kind::Noisy,      64,  30000, 2,  0.06f, 0.30f, 1},
    {"noisy_many_d32",           Kind::Noisy,      32,  20000, 12, 0.08f, 0.30f, 2},
    {"noisy_tight_d16",          Kind::Noisy,      16,  10000, 6,  0.10f, 0.05f, 3},
    {"noisy_wide_d8",            Kind::Noisy,      8,   8000,  4,  0.15f, 0.60f, 4},
    {"duplicated_two_d8",        Kind::Duplicated, 8,   6000,  2,  0.0f,  0.30f, 5},
    {"duplicated_nine_d16",      Kind::Duplicated, 16,  20000, 9,  0.0f,  0.30f, 6},
    {"duplicated_zero_d16",      Kind::Duplicated, 16,  20000, 9,  0.0f,  0.0f,  7},
    {"quantised_four_d16",       Kind::Quantised,  16,  15000, 4,  0.05f, 0.30f, 8},
    {"quantised_ten_d8",         Kind::Quantised,  8,   20000, 10, 0.10f, 0.20f, 9},
    {"repeated_noisy_d32",       Kind::Repeated,   32,  24000, 5,  0.08f, 0.30f, 10},
    {"repeated_noisy_low_d64",   Kind::Repeated,   64,  24000, 3,  0.06f, 0.02f, 11},
};
// clang-format on

} // namespace

TEST(ClustererMergePaths, NearestPartnersLeaveWhatTheHeapLeaves)
{
    int32_t decided_cases = 0, tie_cases = 0;
    for (const Case &c : kCases) {
        // Both Runners generate from the same seed, so before merging their lists must match bit
        // for bit; this is asserted below.
        Runner heap(c), nearest(c);
        heap.until_merging();
        nearest.until_merging();
        ASSERT_TRUE(same_bits(snapshot(heap.clusterer->clusters, c.dim),
                              snapshot(nearest.clusterer->clusters, c.dim)))
            << c.name;
        // The reference cluster plus at least two others are required, or the merge paths have no
        // pair to compare.
        ASSERT_GE(heap.clusterer->clusters->count, 3) << c.name << ": nothing to merge";

        ASSERT_EQ(zq_clusterer_merge_pass_heap(heap.clusterer, c.dim), ZQ_STATUS_SUCCESS) << c.name;
        // The list is taken before the nearest-partner merge, so an undecided call can be checked
        // for leaving it unchanged.
        const std::vector<Snapshot> before = snapshot(nearest.clusterer->clusters, c.dim);
        bool decided = false;
        // decided reports whether the nearest-partner path settled the merging itself. When false,
        // zq_clusterer_merge_pass finishes the job on the untouched list, and the result must
        // still equal the heap's.
        ASSERT_EQ(zq_clusterer_merge_pass_nearest(nearest.clusterer, c.dim, &decided), ZQ_STATUS_SUCCESS)
            << c.name;
        if (decided) {
            ++decided_cases;
            EXPECT_TRUE(same_bits(snapshot(heap.clusterer->clusters, c.dim),
                                  snapshot(nearest.clusterer->clusters, c.dim)))
                << c.name;
        } else {
            ++tie_cases;
            EXPECT_TRUE(same_bits(before, snapshot(nearest.clusterer->clusters, c.dim)))
                << c.name << ": an undecided list must be left untouched";
            ASSERT_EQ(zq_clusterer_merge_pass(nearest.clusterer, c.dim), ZQ_STATUS_SUCCESS) << c.name;
            EXPECT_TRUE(same_bits(snapshot(heap.clusterer->clusters, c.dim),
                                  snapshot(nearest.clusterer->clusters, c.dim)))
                << c.name;
        }
        // Comparing the full runs (labels plus the appended count) also covers the phases after
        // merging.
        EXPECT_EQ(heap.finish(), nearest.finish()) << c.name;
    }
    // Both ways must have been taken, or the comparison proves little.
    EXPECT_GE(decided_cases, 5);
    EXPECT_GE(tie_cases, 2);
}

// Lists made directly: many clusters with random weights, a share of them
// exact copies of others (equal distances to everything) or of one of two
// mirror images, at thresholds from "merge nothing" to "merge everything".
TEST(ClustererMergePaths, ConstructedListsWithAndWithoutTies)
{
    constexpr int32_t kDim = 16;
    std::mt19937 rng(2024);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    std::uniform_int_distribution<int32_t> weight(15, 400), percent(0, 99);
    std::vector<float> reference(kDim, 0.0f);
    reference[0] = 1.0f;
    int32_t decided_lists = 0, undecided_lists = 0;
    for (int32_t trial = 0; trial < 60; ++trial) {
        // The list size grows from 2 to 415 over the trials. Example: trial 13 has n = 93, 5
        // percent duplicates (13 % 3 == 1) and threshold 0.05 (13 % 12 == 1).
        const int32_t n = 2 + trial * 7;
        const int32_t duplicate_pct = trial % 3 == 0 ? 0 : (trial % 3 == 1 ? 5 : 40);
        // Thresholds step through 0, 0.05, ..., 0.55, from merging nothing to merging pairs as far
        // apart as that allows.
        const float threshold = 0.05f * static_cast<float>(trial % 12);
        std::vector<std::vector<float>> centroids;
        for (int32_t i = 0; i < n; ++i) {
            // A duplicate copies one earlier centroid exactly, so it has equal distances to every
            // other cluster and produces ties. The first cluster always has its own direction.
            if (i > 0 && percent(rng) < duplicate_pct) {
                centroids.push_back(centroids[std::uniform_int_distribution<int32_t>(0, i - 1)(rng)]);
                continue;
            }
            std::vector<float> v(kDim);
            for (float &x : v) x = normal(rng);
            centroids.push_back(unit(v));
        }
        std::vector<float> weights;
        // Whole numbers from 15 to 400, each used as both the weight and the frame count, keeping
        // weights equal to frame counts as in a run.
        for (int32_t i = 0; i < n; ++i) weights.push_back(static_cast<float>(weight(rng)));

        zq_clustering_params_t params{};
        params.reference = reference.data();
        params.reference_dim = kDim;
        params.merge_threshold = threshold;
        zq_clusterer_t *a = nullptr, *b = nullptr;
        ASSERT_EQ(zq_clusterer_create(&params, &a), ZQ_STATUS_SUCCESS);
        ASSERT_EQ(zq_clusterer_create(&params, &b), ZQ_STATUS_SUCCESS);
        int32_t frame = 0;
        for (int32_t i = 0; i < n; ++i) {
            const int32_t count = static_cast<int32_t>(weights[i]);
            // Each clusterer gets its own copy of the cluster and frame list, with the same id,
            // weight and frames, so the two lists start identical.
            for (zq_clusterer_t *target : {a, b}) {
                zq_int_vector_t *frames = nullptr;
                ASSERT_EQ(zq_int_vector_create(ZQ_FRAME_LIST_CAPACITY, &frames), ZQ_STATUS_SUCCESS);
                for (int32_t k = 0; k < count; ++k) {
                    ASSERT_EQ(zq_int_vector_push(frames, frame + k), ZQ_STATUS_SUCCESS);
                }
                zq_cluster_t *cluster = nullptr;
                ASSERT_EQ(zq_cluster_create(centroids[i].data(), kDim, i, weights[i], frames, &cluster),
                          ZQ_STATUS_SUCCESS);
                zq_cluster_list_push(target->clusters, cluster);
            }
            // Frame indices run on across clusters, so no two clusters share a frame.
            frame += count;
        }
        ASSERT_EQ(zq_clusterer_merge_pass_heap(a, kDim), ZQ_STATUS_SUCCESS);
        bool decided = false;
        ASSERT_EQ(zq_clusterer_merge_pass_nearest(b, kDim, &decided), ZQ_STATUS_SUCCESS);
        if (decided) {
            ++decided_lists;
        } else {
            ++undecided_lists;
            // An undecided list is finished by the general merge, and the result is compared the
            // same way as a decided one.
            ASSERT_EQ(zq_clusterer_merge_pass(b, kDim), ZQ_STATUS_SUCCESS);
        }
        EXPECT_TRUE(same_bits(snapshot(a->clusters, kDim), snapshot(b->clusters, kDim)))
            << "trial " << trial << " (" << n << " clusters, threshold " << threshold << ")";
        zq_clusterer_free(a);
        zq_clusterer_free(b);
    }
    // Both minimums ensure that each path was exercised many times across the 60 trials.
    EXPECT_GE(decided_lists, 20);
    EXPECT_GE(undecided_lists, 5);
}

// Weights that are not whole frame counts (a merge could leave a weight as
// it was, keeping old candidates valid) are left to the heap.
TEST(ClustererMergePaths, WeightsThatAreNotFrameCountsGoToTheHeap)
{
    constexpr int32_t kDim = 4;
    float reference[kDim] = {1.0f, 0.0f, 0.0f, 0.0f};
    const float other[kDim] = {0.0f, 1.0f, 0.0f, 0.0f};
    zq_clustering_params_t params{};
    params.reference = reference;
    params.reference_dim = kDim;
    params.merge_threshold = 1.0f;
    // 0, 0.5 and 20.5 are not whole numbers. 3.0e7 is whole but lies above 2^24, where floats step
    // by 2, and the nearest path is still expected to decline it.
    for (float weight : {0.0f, 0.5f, 20.5f, 3.0e7f}) {
        zq_clusterer_t *clusterer = nullptr;
        ASSERT_EQ(zq_clusterer_create(&params, &clusterer), ZQ_STATUS_SUCCESS);
        for (int32_t id = 0; id < 3; ++id) {
            zq_int_vector_t *frames = nullptr;
            ASSERT_EQ(zq_int_vector_create(ZQ_FRAME_LIST_CAPACITY, &frames), ZQ_STATUS_SUCCESS);
            zq_cluster_t *cluster = nullptr;
            // Cluster 0 sits at the reference; clusters 1 and 2 share one direction. Their
            // distance is therefore zero and within the threshold of 1.0, so a merge is available.
            // The frame lists are left empty.
            ASSERT_EQ(zq_cluster_create(id == 0 ? reference : other, kDim, id, id == 2 ? weight : 20.0f, frames,
                                        &cluster),
                      ZQ_STATUS_SUCCESS);
            zq_cluster_list_push(clusterer->clusters, cluster);
        }
        // decided starts true, so the expectation below shows the call wrote false.
        bool decided = true;
        EXPECT_EQ(zq_clusterer_merge_pass_nearest(clusterer, kDim, &decided), ZQ_STATUS_SUCCESS);
        EXPECT_FALSE(decided) << weight;
        // Three clusters remaining shows that declining also left the list unmerged.
        EXPECT_EQ(clusterer->clusters->count, 3) << weight;
        zq_clusterer_free(clusterer);
    }
}
