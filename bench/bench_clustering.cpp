// Times zq_clusterer_run on one hour of synthetic two-speaker embeddings
// (112500 frames of 32 ms, D = 64) and prints the share of real time it takes.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "engine/api/engine.h"
#include "engine/clustering/clusterer.h"
#include "engine/kernels/float_kernels.h"

namespace {

constexpr int32_t kDim = 64;
// 112500 × 0.032 s = 3600 s, so kSeconds is one hour.
constexpr int32_t kFrames = 112500; // one hour at 32 ms per frame
constexpr double kSeconds = kFrames * 0.032;

// Each component is drawn from a standard normal and the vector is then scaled to unit length,
// giving a random direction.
std::vector<float> random_unit(std::mt19937 &rng)
{
    std::normal_distribution<float> normal(0.0f, 1.0f);
    std::vector<float> v(kDim);
    for (float &x : v) x = normal(rng);
    zq_vector_normalize(kDim, v.data(), v.data());
    return v;
}

// Turns of 1 to 10 s alternating between two speakers, with pauses near the
// reference and short back-channel bursts of the other speaker; every frame
// is its direction plus Gaussian noise of `sigma` per component, normalised.
std::vector<float> make_call(float sigma, const std::vector<float> &reference, uint32_t seed)
{
    // Every call is built with seed 42, so the speakers' directions are drawn the same way at each
    // noise level.
    std::mt19937 rng(seed);
    const std::vector<float> speakers[2] = {random_unit(rng), random_unit(rng)};
    std::normal_distribution<float> noise(0.0f, sigma);
    // Turns last 31 to 312 frames (0.99 s to 9.98 s at 32 ms), pauses 5 to 40 frames, and bursts 3
    // to 12 frames. chance below 3 (three out of ten values) splits a turn, and chance below 4
    // adds a pause after it.
    std::uniform_int_distribution<int32_t> turn(31, 312), pause(5, 40), burst(3, 12), chance(0, 9);
    std::vector<float> out;
    out.reserve(static_cast<size_t>(kFrames) * kDim);
    auto emit = [&](const std::vector<float> &direction, int32_t count) {
        // The size check stops output at exactly kFrames × kDim values, even in the middle of a
        // turn.
        for (int32_t k = 0; k < count && out.size() < static_cast<size_t>(kFrames) * kDim; ++k) {
            std::vector<float> v(direction);
            for (float &x : v) x += noise(rng);
            zq_vector_normalize(kDim, v.data(), v.data());
            out.insert(out.end(), v.begin(), v.end());
        }
    };
    for (int32_t who = 0; out.size() < static_cast<size_t>(kFrames) * kDim; who ^= 1) {
        const int32_t length = turn(rng);
        // A split turn is played as its first half, a burst from the other speaker, and then its
        // second half; an unsplit turn gets no burst.
        const int32_t split = chance(rng) < 3 ? length / 2 : length;
        emit(speakers[who], split);
        emit(speakers[who ^ 1], split < length ? burst(rng) : 0);
        emit(speakers[who], length - split);
        if (chance(rng) < 4) emit(reference, pause(rng));
    }
    return out;
}

} // namespace

int main()
{
    std::mt19937 rng(1);
    std::vector<float> reference = random_unit(rng);
    // Value-initialised, so any parameter that is not set below starts at zero.
    zq_clustering_params_t params{};
    params.reference = reference.data();
    params.reference_dim = kDim;
    params.reference_threshold = 0.1f;
    params.online_threshold = 0.2f;
    params.merge_threshold = 0.3f;
    params.reassign_threshold = 0.35f;
    zq_clusterer_t *clusterer = nullptr;
    if (zq_clusterer_create(&params, &clusterer) != ZQ_STATUS_SUCCESS) return 1;

    std::printf("clustering, %d frames (%.0f s of audio), D = %d\n", kFrames, kSeconds, kDim);
    std::vector<int32_t> labels(kFrames);
    for (float sigma : {0.03f, 0.06f, 0.09f}) {
        const std::vector<float> call = make_call(sigma, reference, 42);
        double best = 1e30;
        int32_t clusters = 0;
        // Of five runs, only the fastest counts, which keeps scheduling noise out of the figure.
        for (int32_t rep = 0; rep < 5; ++rep) {
            const auto start = std::chrono::steady_clock::now();
            const zq_status_t status =
                zq_clusterer_run(clusterer, call.data(), kDim, kFrames, &clusters, labels.data());
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            if (status != ZQ_STATUS_SUCCESS) {
                std::printf("run failed: %d\n", status);
                return 1;
            }
            best = std::min(best, seconds);
        }
        // Frames with a label other than 0 are counted as speech frames.
        const int64_t speech = std::count_if(labels.begin(), labels.end(), [](int32_t l) { return l != 0; });
        // The share is 100 × best / 3600: a best time of 36 ms prints 0.00100% of real time and
        // 100000x faster.
        std::printf("noise sigma %.2f: %8.2f ms  (%.5f%% of real time, %.0fx faster)  clusters %d, "
                    "speech frames %lld\n",
                    sigma, best * 1e3, 100.0 * best / kSeconds, kSeconds / best, clusters,
                    static_cast<long long>(speech));
    }
    zq_clusterer_free(clusterer);
    return 0;
}
