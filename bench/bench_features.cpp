// Feature front end speed: 10 minutes of 16 kHz PCM to features, then the
// normalisation of all rows, as the engine does it (all hops in one
// zq_feature_extractor_process_hops call) with each instruction-set level
// the processor offers, and hop by hop through zq_feature_extractor_process.
// Prints the times and the multiples of real time; the best level's figure
// is the one the engine gets.
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/features/cmvn.h"
#include "engine/features/feature_extractor.h"
#include "engine/features/fft.h"
#include "engine/features/log10.h"
#include "engine/features/mel.h"
#include "engine/features/stft.h"
#include "engine/kernels/kernels.h"
#include "engine/model/frame_geometry.h"
#include "engine/network/network.h"
#include "support/bench_util.h"

namespace {

constexpr int32_t kSampleRate = 16000;
constexpr int32_t kFrames = 18750; // 600 s at 512 samples per frame
constexpr int32_t kHops = 2 * kFrames;
constexpr int kRepeats = 5;

// Voiced stretches (a gliding harmonic series under a syllable envelope),
// noise and pauses: enough variety that no stage runs a trivial path.
std::vector<int16_t> speech_like_pcm(int32_t samples)
{
    std::vector<int16_t> pcm(samples);
    uint32_t state = 12345u;
    const double two_pi = 2.0 * std::acos(-1.0);
    double phase = 0.0;
    for (int32_t n = 0; n < samples; ++n) {
        state = state * 1664525u + 1013904223u;
        const double t = static_cast<double>(n) / kSampleRate;
        const double pitch = 120.0 + 60.0 * std::sin(two_pi * 0.7 * t);
        phase += two_pi * pitch / kSampleRate;
        const double syllable = std::fabs(std::sin(two_pi * 2.5 * t));
        double voiced = 0.0;
        for (int h = 1; h <= 8; ++h) voiced += std::sin(h * phase) / h;
        const double noise = static_cast<double>(state >> 16) / 32768.0 - 1.0;
        double v = 5000.0 * syllable * voiced + 300.0 * noise;
        if (static_cast<int64_t>(t / 1.3) % 4 == 3) v = 30.0 * noise; // pauses
        pcm[n] = static_cast<int16_t>(std::fmax(-32768.0, std::fmin(32767.0, v)));
    }
    return pcm;
}

} // namespace

int main()
{
    const std::vector<int16_t> pcm = speech_like_pcm(kHops * ZQ_HOP_LENGTH);
    std::vector<int16_t> features(static_cast<size_t>(kHops) * ZQ_NUM_MEL_BANDS);

    std::vector<int16_t> mean(ZQ_NUM_MEL_BANDS), scale(ZQ_NUM_MEL_BANDS);
    for (int i = 0; i < ZQ_NUM_MEL_BANDS; ++i) {
        mean[i] = static_cast<int16_t>(-6000 + 50 * i);
        scale[i] = static_cast<int16_t>(700 + 10 * i);
    }
    zq_cmvn_t cmvn{ZQ_NUM_MEL_BANDS, mean.data(), scale.data()};
    zq_network_weights_t weights{};
    weights.cmvn = &cmvn;
    zq_network_t network{};
    network.weights = &weights;

    zq_feature_extractor_t *extractor = nullptr;
    if (zq_feature_extractor_create(ZQ_HOP_LENGTH, &extractor) != ZQ_STATUS_SUCCESS) return 1;
    const double audio_seconds = static_cast<double>(kHops) * ZQ_HOP_LENGTH / kSampleRate;

    // One measurement: the best of kRepeats runs of `features_of`, and the
    // sum of all feature values (equal for every way of computing them).
    auto measure = [&](auto features_of, int64_t *checksum) {
        double best = 1e30;
        for (int repeat = 0; repeat < kRepeats; ++repeat) {
            const auto start = std::chrono::steady_clock::now();
            if (!features_of()) return -1.0;
            zq_feature_extractor_reset(extractor);
            zq_network_normalize(&network, features.data(), kHops);
            const auto stop = std::chrono::steady_clock::now();
            best = std::fmin(best, std::chrono::duration<double>(stop - start).count());
        }
        *checksum = 0;
        for (int16_t v : features) *checksum += v;
        return best;
    };
    auto report = [&](const char *what, double best, int64_t checksum) {
        std::printf("features, %-22s %.0f s of audio (%d hops) in %6.1f ms (best of %d): %6.0fx real time, "
                    "%.3f us per hop [checksum %lld]\n",
                    what, audio_seconds, kHops, best * 1e3, kRepeats, audio_seconds / best, best * 1e6 / kHops,
                    static_cast<long long>(checksum));
    };

    int status = 0;
    int64_t reference = 0;
    const double hop_by_hop = measure(
        [&] {
            for (int32_t h = 0; h < kHops; ++h)
                if (zq_feature_extractor_process(extractor, pcm.data() + static_cast<size_t>(h) * ZQ_HOP_LENGTH,
                                                 features.data() + static_cast<size_t>(h) * ZQ_NUM_MEL_BANDS) !=
                    ZQ_STATUS_SUCCESS)
                    return false;
            return true;
        },
        &reference);
    if (hop_by_hop < 0) return 1;
    report("hop by hop:", hop_by_hop, reference);

    const int32_t best_level = zq_kernels_best_level();
    double engine_best = 0.0;
    for (int32_t level = 0; level < ZQ_KERNEL_LEVEL_COUNT; ++level) {
        if (!zq_kernels_select(level)) continue;
        int64_t checksum = 0;
        const double best = measure(
            [&] {
                return zq_feature_extractor_process_hops(extractor, pcm.data(), kHops, features.data()) ==
                       ZQ_STATUS_SUCCESS;
            },
            &checksum);
        if (best < 0) return 1;
        const std::string what = std::string("batched, ") + zq_kernels().name + ":";
        report(what.c_str(), best, checksum);
        if (checksum != reference) {
            std::printf("  (CHECKSUM DIFFERS FROM THE HOP-BY-HOP PATH)\n");
            status = 1;
        }
        if (level == best_level) engine_best = best;
    }
    zq_kernels_select(best_level);
    zq_feature_extractor_free(extractor);
    zqbench::row("features", "x real time, one core", audio_seconds / engine_best, "%.0f", ">= 25000");
    return status;
}
