// Mel band energies eight frames at a time in AVX2 registers. This file is
// compiled with -mavx2 and only called when the processor has AVX2.
#include "engine/features/mel_batch.h"

#if defined(__AVX2__) && (defined(__GNUC__) || defined(__clang__))

#include <cstring>

#include "engine/features/feature_tables.h"
#include "engine/model/frame_geometry.h"

namespace {

#include "engine/features/feature_ops.h"

#define ZQ_MEL_LANES 8
#include "engine/features/mel_batch_body.h"
#undef ZQ_MEL_LANES

} // namespace

zq_mel_frames_fn zq_mel_frames_avx2() { return mel_frames_batched; }

#else

zq_mel_frames_fn zq_mel_frames_avx2() { return nullptr; }

#endif
