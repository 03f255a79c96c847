// Features of many hops at once: every instruction-set level, forced in turn,
// against the hop-by-hop path on many frames, bit for bit, with the state
// each leaves behind; the mel kernels of every level against the one-frame
// kernel, including batches that do not fill a vector; allocation failures.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "common/alloc.h"
#include "engine/features/cmvn.h"
#include "engine/features/feature_extractor.h"
#include "engine/features/fft.h"
#include "engine/features/log10.h"
#include "engine/features/mel.h"
#include "engine/features/mel_batch.h"
#include "engine/features/stft.h"
#include "engine/kernels/kernels.h"
#include "engine/model/frame_geometry.h"
#include "engine/network/network.h"

namespace {

// Tones, chirps, noise, full-scale square waves, clipped bursts, silence and
// single clicks, so that every band sees silence, small and huge energies.
std::vector<int16_t> varied_pcm(int32_t samples, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int32_t> any(-32768, 32767), small(-3, 3);
    std::vector<int16_t> pcm(samples);
    for (int32_t n = 0; n < samples; ++n) {
        const double t = n / 16000.0;
        double v = 0.0;
        switch ((n / 2048) % 7) {
        case 0: v = 9000.0 * std::sin(2.0 * M_PI * (200.0 + 3000.0 * t) * t); break;
        case 1: v = any(rng); break;
        case 2: v = (n / 37) % 2 ? 32767.0 : -32768.0; break;
        case 3: v = 0.0; break;
        case 4: v = small(rng); break;
        case 5: v = n % 997 == 0 ? 32767.0 : 0.0; break;
        default: v = 4000.0 * std::sin(2.0 * M_PI * 7999.0 * t) + 100.0 * small(rng); break;
        }
        pcm[n] = static_cast<int16_t>(std::fmax(-32768.0, std::fmin(32767.0, v)));
    }
    return pcm;
}

struct Extractor {
    zq_feature_extractor_t *fe = nullptr;
    explicit Extractor(int32_t hop) { EXPECT_EQ(zq_feature_extractor_create(hop, &fe), ZQ_STATUS_SUCCESS); }
    ~Extractor() { zq_feature_extractor_free(fe); }
    std::vector<float> overlap() const
    {
        const int32_t kept = 512 - fe->hop_length;
        return std::vector<float>(fe->stft->overlap, fe->stft->overlap + kept);
    }
};

// Restores the level in use when a test ends.
struct LevelGuard {
    int32_t level = zq_kernels_level();
    ~LevelGuard() { zq_kernels_select(level); }
};

std::vector<int32_t> available_levels()
{
    std::vector<int32_t> levels;
    for (int32_t level = 0; level < ZQ_KERNEL_LEVEL_COUNT; ++level)
        if (zq_kernels_available(level)) levels.push_back(level);
    return levels;
}

bool same_bits(const std::vector<float> &a, const std::vector<float> &b)
{
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0);
}

} // namespace

TEST(FeatureBatches, EveryLevelGivesTheHopByHopFeatures)
{
    LevelGuard guard;
    const std::vector<int32_t> levels = available_levels();
    ASSERT_FALSE(levels.empty());
    // Hop lengths other than the engine's 256 included: the frame is always
    // 512 samples, of which 512 - hop come from earlier hops.
    const struct {
        int32_t hop;
        int32_t hops;
    } shapes[] = {{256, 3001}, {256, 1}, {256, 64}, {256, 65}, {160, 777}, {512, 300}, {1, 700}, {511, 129}};
    for (const auto &shape : shapes) {
        const auto pcm = varied_pcm(shape.hop * (shape.hops + 10), 7u + static_cast<uint32_t>(shape.hop));
        // Hop by hop, after a few hops that give the state something to carry.
        Extractor one(shape.hop);
        std::vector<int16_t> warm(10 * 40);
        for (int32_t h = 0; h < 10; ++h)
            ASSERT_EQ(zq_feature_extractor_process(one.fe, pcm.data() + h * shape.hop, warm.data()),
                      ZQ_STATUS_SUCCESS);
        std::vector<int16_t> expected(static_cast<size_t>(shape.hops) * 40);
        for (int32_t h = 0; h < shape.hops; ++h)
            ASSERT_EQ(zq_feature_extractor_process(one.fe, pcm.data() + (10 + h) * shape.hop, expected.data() + h * 40),
                      ZQ_STATUS_SUCCESS);

        for (int32_t level : levels) {
            ASSERT_TRUE(zq_kernels_select(level));
            Extractor many(shape.hop);
            ASSERT_EQ(zq_feature_extractor_process_hops(many.fe, pcm.data(), 10, warm.data()), ZQ_STATUS_SUCCESS);
            std::vector<int16_t> got(expected.size(), 999);
            ASSERT_EQ(zq_feature_extractor_process_hops(many.fe, pcm.data() + 10 * shape.hop, shape.hops, got.data()),
                      ZQ_STATUS_SUCCESS);
            EXPECT_EQ(got, expected) << "hop " << shape.hop << ", level " << zq_kernels().name;
            EXPECT_EQ(many.fe->last_sample, one.fe->last_sample) << "hop " << shape.hop;
            EXPECT_TRUE(same_bits(many.overlap(), one.overlap())) << "hop " << shape.hop;
        }
    }
}

TEST(FeatureBatches, EveryMelKernelGivesTheOneFrameBands)
{
    const zq_mel_frames_fn reference = zq_mel_frames_generic();
    ASSERT_NE(reference, nullptr);
    // Frames of raw floats (window not yet applied), overlapping as in a
    // stream and also far apart, every count from 1 to 40.
    std::mt19937 rng(99);
    std::uniform_real_distribution<float> value(-40000.0f, 40000.0f);
    std::vector<float> stream(512 * 45);
    for (float &v : stream) v = value(rng);
    for (size_t n = 0; n < stream.size(); n += 3001) stream[n] = 0.0f;
    std::vector<unsigned char> work(ZQ_MEL_WORK_BYTES + ZQ_MEL_WORK_ALIGN);
    void *aligned = work.data() + (ZQ_MEL_WORK_ALIGN - reinterpret_cast<uintptr_t>(work.data()) % ZQ_MEL_WORK_ALIGN);
    int32_t kernels = 0;
    for (int32_t level : available_levels()) {
        const zq_mel_frames_fn kernel = zq_mel_frames_for_level(level);
        if (!kernel) continue;
        ++kernels;
        for (int64_t stride : {int64_t{256}, int64_t{512}, int64_t{37}}) {
            for (int32_t count = 1; count <= 40; ++count) {
                std::vector<float> expected(count * 40), got(count * 40, -1.0f);
                reference(stream.data(), stride, count, expected.data(), aligned);
                kernel(stream.data(), stride, count, got.data(), aligned);
                EXPECT_TRUE(same_bits(got, expected)) << "level " << level << ", stride " << stride << ", count "
                                                      << count;
            }
        }
    }
    EXPECT_GE(kernels, 1);
}

TEST(FeatureBatches, LevelsCanBeForcedAndTheBestIsTheDefault)
{
    LevelGuard guard;
    for (int32_t level = 0; level < ZQ_KERNEL_LEVEL_COUNT; ++level) {
        if (!zq_kernels_available(level)) {
            EXPECT_FALSE(zq_kernels_select(level));
            continue;
        }
        ASSERT_TRUE(zq_kernels_select(level));
        EXPECT_EQ(zq_mel_frames(), zq_mel_frames_for_level(level) ? zq_mel_frames_for_level(level)
                                                                   : zq_mel_frames_generic());
    }
    EXPECT_EQ(zq_mel_frames_for_level(ZQ_KERNELS_GENERIC), zq_mel_frames_generic());
    EXPECT_EQ(zq_mel_frames_for_level(ZQ_KERNEL_LEVEL_COUNT), nullptr);
}

// Each of the call's allocations failing: OUT_OF_MEMORY with no feature
// written and the state as it was. No hops, a negative count or a bad hop
// length allocate nothing.
TEST(FeatureBatches, AllocationFailuresChangeNothing)
{
    const auto pcm = varied_pcm(256 * 100, 3);
    Extractor extractor(256);
    std::vector<int16_t> features(100 * 40, 999);
    zq_mem_fail_at(0);
    ASSERT_EQ(zq_feature_extractor_process_hops(extractor.fe, pcm.data(), 3, features.data()), ZQ_STATUS_SUCCESS);
    const int64_t allocations = zq_mem_count();
    EXPECT_EQ(allocations, 3);
    const std::vector<float> overlap = extractor.overlap();
    const int16_t last = extractor.fe->last_sample;
    for (int64_t n = 1; n <= allocations; ++n) {
        std::fill(features.begin(), features.end(), int16_t{999});
        zq_mem_fail_at(n, true);
        const zq_status_t status = zq_feature_extractor_process_hops(extractor.fe, pcm.data(), 100, features.data());
        zq_mem_fail_at(0);
        EXPECT_EQ(status, ZQ_STATUS_OUT_OF_MEMORY) << n;
        EXPECT_EQ(features, std::vector<int16_t>(100 * 40, 999)) << n;
        EXPECT_EQ(extractor.fe->last_sample, last) << n;
        EXPECT_TRUE(same_bits(extractor.overlap(), overlap)) << n;
    }
    zq_mem_fail_at(0);
    EXPECT_EQ(zq_feature_extractor_process_hops(extractor.fe, pcm.data(), 0, features.data()), ZQ_STATUS_SUCCESS);
    EXPECT_EQ(zq_feature_extractor_process_hops(extractor.fe, pcm.data(), -1, features.data()),
              ZQ_STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(zq_mem_count(), 0);
    EXPECT_EQ(features, std::vector<int16_t>(100 * 40, 999));
}
