// Feature front end speed: 10 minutes of 16 kHz PCM through
// zq_feature_extractor_process (two hops per 512-sample frame), then the
// normalisation of all rows. Prints the time and the multiple of real time.
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "engine/features/cmvn.h"
#include "engine/features/feature_extractor.h"
#include "engine/features/log10.h"
#include "engine/features/mel.h"
#include "engine/network/network.h"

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

    double best = 1e30;
    int64_t checksum = 0;
    for (int repeat = 0; repeat < kRepeats; ++repeat) {
        const auto start = std::chrono::steady_clock::now();
        for (int32_t h = 0; h < kHops; ++h) {
            if (zq_feature_extractor_process(extractor, pcm.data() + static_cast<size_t>(h) * ZQ_HOP_LENGTH,
                                             features.data() + static_cast<size_t>(h) * ZQ_NUM_MEL_BANDS) !=
                ZQ_STATUS_SUCCESS)
                return 1;
        }
        zq_feature_extractor_reset(extractor);
        zq_network_normalize(&network, features.data(), kHops);
        const auto stop = std::chrono::steady_clock::now();
        best = std::fmin(best, std::chrono::duration<double>(stop - start).count());
        for (int16_t v : features) checksum += v;
    }
    zq_feature_extractor_free(extractor);

    const double audio_seconds = static_cast<double>(kHops) * ZQ_HOP_LENGTH / kSampleRate;
    std::printf("features: %.0f s of audio (%d hops) in %.1f ms (best of %d): %.0fx real time, %.2f us per hop"
                " [checksum %lld]\n",
                audio_seconds, kHops, best * 1e3, kRepeats, audio_seconds / best, best * 1e6 / kHops,
                static_cast<long long>(checksum));
    return 0;
}
