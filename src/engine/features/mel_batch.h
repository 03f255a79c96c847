// Mel band energies of whole frames, several side by side: the kernels behind
// zq_feature_extractor_process_hops, one per instruction set of
// common/cpu.h. Every kernel gives each frame exactly the values of the
// one-frame code (window, FFT, split, power, bands); they differ only in how
// many frames they do at once.
#pragma once

#include <cstdint>

// Scratch that every kernel needs, aligned to ZQ_MEL_WORK_ALIGN bytes.
constexpr int64_t ZQ_MEL_WORK_BYTES = (3 * 256 + 1) * 64;
constexpr int64_t ZQ_MEL_WORK_ALIGN = 64;

// Frames f < count, each the 512 values at frames + f * stride (before the
// window), to 40 band energies each, at bands + 40 f.
using zq_mel_frames_fn = void (*)(const float *frames, int64_t stride, int32_t count, float *bands, void *work);

// Per level; null when the level was not built for this target.
zq_mel_frames_fn zq_mel_frames_generic(); // one frame at a time
zq_mel_frames_fn zq_mel_frames_sse2();
zq_mel_frames_fn zq_mel_frames_avx2();
zq_mel_frames_fn zq_mel_frames_avx512();

// The kernel of a level, or null when it is not available here.
zq_mel_frames_fn zq_mel_frames_for_level(int32_t level);

// The kernel of the library's dispatch level (zq_cpu_level()): the best the
// processor offers unless a test forced another (zq_cpu_force_level, or
// zq_kernels_select, which sets it).
zq_mel_frames_fn zq_mel_frames();
