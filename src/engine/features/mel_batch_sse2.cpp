// Mel band energies four frames at a time in SSE2 registers (the x86-64
// baseline).
#include "engine/features/mel_batch.h"

#if defined(__SSE2__) && (defined(__GNUC__) || defined(__clang__))

#include <cstring>

#include "engine/features/feature_tables.h"
#include "engine/model/frame_geometry.h"

namespace {

#include "engine/features/feature_ops.h"

#define ZQ_MEL_LANES 4
#include "engine/features/mel_batch_body.h"
#undef ZQ_MEL_LANES

} // namespace

zq_mel_frames_fn zq_mel_frames_sse2() { return mel_frames_batched; }

#else

zq_mel_frames_fn zq_mel_frames_sse2() { return nullptr; }

#endif
