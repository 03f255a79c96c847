// Pins the labels of whole clustering runs on generated inputs: the labels and
// the cluster count of each case are folded into an FNV-1a hash recorded from
// a run of the reference implementation. Any change to the clustering's data
// structures must leave every hash as it is, ties included: the merge heap
// pops equal distances in an order fixed by its exact layout, and the tie-heavy
// cases below (identical embeddings, quantised directions) make such ties
// common. The chain cases change their labels when an equal parent gives way
// on the way up, when the right child wins a tie on the way down, or when the
// initial pairs are pushed in another order.
//
// Inputs come from a small integer generator (splitmix64) and use only
// additions, multiplications and the library's own normalisation, so they are
// the same with every standard library. The hashes hold for builds that round
// every float operation on its own (no contraction).
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <vector>

#include "engine/api/engine.h"
#include "engine/clustering/clusterer.h"
#include "engine/kernels/float_kernels.h"

namespace {

struct Rng {
    uint64_t state;
    uint64_t next()
    {
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Uniform in [0, 1), 24 bits.
    float uniform() { return static_cast<float>(next() >> 40) * (1.0f / 16777216.0f); }
    // Uniform integer in [lo, hi].
    int32_t between(int32_t lo, int32_t hi)
    {
        return lo + static_cast<int32_t>(next() % static_cast<uint64_t>(hi - lo + 1));
    }
    // Roughly bell-shaped noise of spread about `sigma`: the sum of three
    // uniforms, centred.
    float noise(float sigma) { return (uniform() + uniform() + uniform() - 1.5f) * 2.0f * sigma; }
};

enum class Kind {
    Noisy,     // random directions plus noise, turns of random length
    Identical, // exact directions, no noise: identical embeddings
    Quantised, // noisy directions with every component rounded to a step
    Fixed,     // exact directions in turns of one fixed length: equal centroids
    Chain,     // exact directions e_s + e_(s+1): every neighbour pair at one distance
};

struct Case {
    const char *name;
    Kind kind;
    int32_t dim;
    int32_t frames;
    int32_t speakers;  // directions besides the reference
    float sigma;       // noise per component (Noisy, Quantised)
    float step;        // quantisation step of a component (Quantised)
    int32_t turn_min;  // frames per turn
    int32_t turn_max;
    int32_t pause_pct; // chance in percent of a pause near the reference after a turn
    float merge_threshold;
    float reassign_threshold;
    uint64_t seed;
    // Recorded results.
    int32_t num_clusters;
    uint64_t hash;
};

std::vector<float> unit(std::vector<float> v)
{
    zq_vector_normalize(static_cast<int32_t>(v.size()), v.data(), v.data());
    return v;
}

// A direction whose components are -1, 0 or 1 (at least one non-zero).
std::vector<float> ternary(Rng &rng, int32_t dim)
{
    std::vector<float> v(dim, 0.0f);
    for (float &x : v) x = static_cast<float>(rng.between(-1, 1));
    v[rng.between(0, dim - 1)] = 1.0f;
    return unit(v);
}

std::vector<float> random_direction(Rng &rng, int32_t dim)
{
    std::vector<float> v(dim);
    for (float &x : v) x = rng.uniform() * 2.0f - 1.0f;
    return unit(v);
}

struct Input {
    std::vector<float> reference;
    std::vector<float> embeddings;
};

Input generate(const Case &c)
{
    Rng rng{c.seed};
    const bool exact = c.kind == Kind::Identical || c.kind == Kind::Fixed || c.kind == Kind::Chain;
    Input in;
    std::vector<std::vector<float>> speakers;
    if (c.kind == Kind::Chain) {
        // Speakers s and s + 1 share one axis: distance 0.25 between
        // neighbours, 0.5 otherwise; the reference is the last axis.
        in.reference.assign(c.dim, 0.0f);
        in.reference[c.dim - 1] = 1.0f;
        for (int32_t s = 0; s < c.speakers; ++s) {
            std::vector<float> v(c.dim, 0.0f);
            v[s] = v[s + 1] = 1.0f;
            speakers.push_back(unit(v));
        }
    } else {
        in.reference = exact ? ternary(rng, c.dim) : random_direction(rng, c.dim);
        for (int32_t s = 0; s < c.speakers; ++s)
            speakers.push_back(exact ? ternary(rng, c.dim) : random_direction(rng, c.dim));
    }
    in.embeddings.reserve(static_cast<size_t>(c.frames) * c.dim);
    auto emit = [&](const std::vector<float> &direction, int32_t count) {
        for (int32_t k = 0; k < count && in.embeddings.size() < static_cast<size_t>(c.frames) * c.dim; ++k) {
            std::vector<float> v(direction);
            if (!exact) {
                for (float &x : v) x += rng.noise(c.sigma);
                if (c.kind == Kind::Quantised)
                    for (float &x : v) x = static_cast<float>(static_cast<int32_t>(x / c.step)) * c.step;
                v = unit(v);
            }
            in.embeddings.insert(in.embeddings.end(), v.begin(), v.end());
        }
    };
    int32_t last = -1;
    while (in.embeddings.size() < static_cast<size_t>(c.frames) * c.dim) {
        // Every turn changes speaker, so each turn opens a cluster online.
        int32_t who = rng.between(0, c.speakers - 1);
        if (who == last) who = (who + 1) % c.speakers;
        last = who;
        emit(speakers[who], rng.between(c.turn_min, c.turn_max));
        if (rng.between(0, 99) < c.pause_pct) emit(in.reference, rng.between(c.turn_min, c.turn_max));
    }
    return in;
}

uint64_t fnv1a(uint64_t hash, uint32_t value)
{
    for (int b = 0; b < 4; ++b) {
        hash ^= (value >> (8 * b)) & 0xFFu;
        hash *= 0x100000001B3ull;
    }
    return hash;
}

// clang-format off
const Case kCases[] = {
    // name                  kind             dim  frames spk sigma  step   turns    pause merge  reassign seed  clusters hash
    {"noisy_two_d64",        Kind::Noisy,     64,  20000, 2,  0.06f, 0.0f,  31, 312, 40,   0.30f, 0.35f,   1,     3, 0x369ba98177bfc485ull},
    {"noisy_many_d32",       Kind::Noisy,     32,  20000, 12, 0.08f, 0.0f,  15, 40,  20,   0.30f, 0.35f,   2,    13, 0xc776cd7ba02cbd86ull},
    {"noisy_many_d16_tight", Kind::Noisy,     16,  8000,  6,  0.10f, 0.0f,  15, 30,  10,   0.05f, 0.10f,   3,     7, 0x26b23c68902e7d21ull},
    {"noisy_short_d8",       Kind::Noisy,     8,   500,   3,  0.05f, 0.0f,  10, 40,  30,   0.30f, 0.40f,   4,     2, 0xf7179c9e4a276917ull},
    {"identical_two_d8",     Kind::Identical, 8,   5000,  2,  0.0f,  0.0f,  15, 40,  10,   0.30f, 0.35f,   5,     3, 0x2c3dab21df515717ull},
    {"identical_five_d16",   Kind::Identical, 16,  20000, 5,  0.0f,  0.0f,  15, 25,  15,   0.30f, 0.35f,   6,     5, 0x03bb3c73a1327721ull},
    {"fixed_three_d8",       Kind::Fixed,     8,   12000, 3,  0.0f,  0.0f,  20, 20,  0,    0.30f, 0.35f,   7,     4, 0xe302250940f44f91ull},
    {"fixed_eight_d16_zero", Kind::Fixed,     16,  20000, 8,  0.0f,  0.0f,  16, 16,  5,    0.0f,  0.35f,   8,     9, 0x504c991e55a172ecull},
    {"quantised_four_d16",   Kind::Quantised, 16,  15000, 4,  0.05f, 0.25f, 15, 35,  10,   0.30f, 0.35f,   9,     4, 0xf28fd59c2893c922ull},
    {"quantised_ten_d8",     Kind::Quantised, 8,   20000, 10, 0.10f, 0.5f,  15, 30,  10,   0.20f, 0.30f,   10,    4, 0x0d4a02b68df913d2ull},
    {"chain_once_d64",       Kind::Chain,     64,  1240,  62, 0.0f,  0.0f,  20, 20,  0,    0.25f, 0.30f,   12,   10, 0x7d2cf6bce52765bfull},
    {"chain_repeated_d32",   Kind::Chain,     32,  12000, 30, 0.0f,  0.0f,  20, 20,  5,    0.25f, 0.30f,   13,   17, 0xaed1171e44108034ull},
    {"chain_mixed_d16",      Kind::Chain,     16,  8000,  14, 0.0f,  0.0f,  15, 45,  10,   0.26f, 0.30f,   14,    9, 0xae2a291f1fa408f4ull},
    {"quantised_two_d64",    Kind::Quantised, 64,  6000,  2,  0.04f, 0.125f,15, 60,  20,   0.30f, 0.35f,   11,    3, 0xcf98e8e77a5464a7ull},
};
// clang-format on

} // namespace

TEST(ClustererRegression, LabelsMatchTheRecordedRuns)
{
    for (const Case &c : kCases) {
        Input in = generate(c);
        zq_clustering_params_t params{};
        params.reference = in.reference.data();
        params.reference_dim = c.dim;
        params.reference_threshold = 0.1f;
        params.online_threshold = 0.2f;
        params.merge_threshold = c.merge_threshold;
        params.reassign_threshold = c.reassign_threshold;
        zq_clusterer_t *clusterer = nullptr;
        ASSERT_EQ(zq_clusterer_create(&params, &clusterer), ZQ_STATUS_SUCCESS);
        std::vector<int32_t> labels(c.frames, -1);
        int32_t num_clusters = -1;
        const zq_status_t status =
            zq_clusterer_run(clusterer, in.embeddings.data(), c.dim, c.frames, &num_clusters, labels.data());
        zq_clusterer_free(clusterer);
        ASSERT_EQ(status, ZQ_STATUS_SUCCESS) << c.name;
        uint64_t hash = 0xCBF29CE484222325ull;
        for (int32_t l : labels) hash = fnv1a(hash, static_cast<uint32_t>(l));
        hash = fnv1a(hash, static_cast<uint32_t>(num_clusters));
        EXPECT_EQ(num_clusters, c.num_clusters) << c.name;
        EXPECT_EQ(hash, c.hash) << c.name;
        if (num_clusters != c.num_clusters || hash != c.hash)
            std::printf("    %s: %d, 0x%016" PRIx64 "ull\n", c.name, num_clusters, hash);
    }
}
