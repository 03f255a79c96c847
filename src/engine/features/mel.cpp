// 40 triangular mel bands over the 257-bin power spectrum.
#include "engine/features/feature_tables.h"
#include "engine/features/mel.h"
#include "engine/model/frame_geometry.h"

namespace {
#include "engine/features/feature_ops.h"
} // namespace

// Bin 0 always gets weight 0; bin 256 belongs to band 39 alone.
void zq_mel_band_energies(const float *power, float *bands)
{
    for (int i = 0; i < ZQ_NUM_MEL_BANDS; ++i) bands[i] = zq_mel_band(power, i);
}
