// Mel band energies sixteen frames at a time in AVX-512 registers. This file
// is compiled with AVX-512 enabled and only called when the processor has it.
#include "engine/features/mel_batch.h"

#if defined(__AVX512F__) && (defined(__GNUC__) || defined(__clang__))

#include <cstring>

#include "engine/features/feature_tables.h"
#include "engine/model/frame_geometry.h"

namespace {

#include "engine/features/feature_ops.h"

#define ZQ_MEL_LANES 16
#include "engine/features/mel_batch_body.h"
#undef ZQ_MEL_LANES

} // namespace

zq_mel_frames_fn zq_mel_frames_avx512() { return mel_frames_batched; }

#else

zq_mel_frames_fn zq_mel_frames_avx512() { return nullptr; }

#endif
