// The one dispatch level: forcing a level moves every vector path (network
// kernels, FFT, feature batches, resampler FIR) to it, and every path gives
// the same results at every level the processor runs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "audio/resample/resampler_fir.h"
#include "common/cpu.h"
#include "engine/features/fft.h"
#include "engine/features/mel_batch.h"
#include "engine/kernels/kernels.h"

namespace {

// Restores the best level when a test ends, whatever it forced.
struct BestLevelAfterwards {
    // Forces the best level, not the level in force before the test; every test here that forces a
    // level creates one, so later tests run at the best level.
    ~BestLevelAfterwards() { zq_cpu_force_level(zq_cpu_best_level()); }
};

// Goes up from the generic level to the one before the count and keeps those the processor runs.
// Generic is always supported, so the list is never empty.
std::vector<int32_t> supported_levels()
{
    std::vector<int32_t> levels;
    for (int32_t level = ZQ_CPU_GENERIC; level < ZQ_CPU_LEVEL_COUNT; ++level)
        if (zq_cpu_supports(level)) levels.push_back(level);
    return levels;
}

// Forces the level, then transforms the same 512-sample frame into a 514-float spectrum, so two
// calls differ only in the level in force.
std::vector<float> spectrum_at(int32_t level)
{
    EXPECT_TRUE(zq_cpu_force_level(level));
    std::vector<float> frame(512), spectrum(514);
    for (int i = 0; i < 512; ++i)
        frame[i] = std::sin(0.37f * static_cast<float>(i)) * 1000.0f + static_cast<float>(i % 7);
    EXPECT_EQ(zq_fft_real_forward(nullptr, frame.data(), spectrum.data()), ZQ_STATUS_SUCCESS);
    return spectrum;
}

TEST(CpuDispatch, GenericIsAlwaysThereAndTheBestIsSupported)
{
    EXPECT_TRUE(zq_cpu_supports(ZQ_CPU_GENERIC));
    EXPECT_TRUE(zq_cpu_supports(zq_cpu_best_level()));
    EXPECT_FALSE(zq_cpu_supports(ZQ_CPU_LEVEL_COUNT));
    EXPECT_FALSE(zq_cpu_supports(-1));
}

TEST(CpuDispatch, AnUnsupportedLevelChangesNothing)
{
    BestLevelAfterwards restore;
    const int32_t before = zq_cpu_level();
    EXPECT_FALSE(zq_cpu_force_level(ZQ_CPU_LEVEL_COUNT));
    EXPECT_EQ(zq_cpu_level(), before);
}

TEST(CpuDispatch, EveryPathFollowsTheForcedLevel)
{
    BestLevelAfterwards restore;
    for (const int32_t level : supported_levels()) {
        SCOPED_TRACE(level);
        ASSERT_TRUE(zq_cpu_force_level(level));
        EXPECT_EQ(zq_cpu_level(), level);
        EXPECT_EQ(zq_kernels_level(), level);
        // A level with no mel batch routine of its own gets null from zq_mel_frames_for_level, and
        // the generic routine must then be the active one.
        EXPECT_EQ(zq_mel_frames(), zq_mel_frames_for_level(level) ? zq_mel_frames_for_level(level)
                                                                   : zq_mel_frames_generic());
        // Every level above SSE2 maps to the AVX2 FIR kernel.
        const zq_fir_kernel_t expected = level == ZQ_CPU_GENERIC ? ZQ_FIR_KERNEL_SCALAR
                                         : level == ZQ_CPU_SSE2  ? ZQ_FIR_KERNEL_SSE2
                                                                 : ZQ_FIR_KERNEL_AVX2;
        EXPECT_EQ(zq_resampler_fir_active(), expected);
    }
}

TEST(CpuDispatch, TheFftGivesTheSameBitsAtEveryLevel)
{
    BestLevelAfterwards restore;
    // The generic result is the reference. Generic is in the list too, so the loop also compares
    // it with itself.
    const std::vector<float> reference = spectrum_at(ZQ_CPU_GENERIC);
    for (const int32_t level : supported_levels()) {
        SCOPED_TRACE(level);
        const std::vector<float> spectrum = spectrum_at(level);
        // This uses memcmp rather than float equality, so a zero of the other sign or a
        // differently coded NaN counts as a difference.
        EXPECT_EQ(std::memcmp(spectrum.data(), reference.data(), reference.size() * sizeof(float)), 0);
    }
}

} // namespace
