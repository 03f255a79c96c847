// 40 triangular mel bands over the 257-bin power spectrum.
#include "engine/features/feature_tables.h"
#include "engine/features/mel.h"
#include "engine/model/frame_geometry.h"

// Band i rises from weight 0 at bin edges[i] by rise[i] per bin up to
// edges[i+1], then falls by fall[i] per bin up to (not including) edges[i+2].
// The weight is carried from bin to bin by one addition or subtraction, so the
// falling side starts where the rising side ended (close to 1, not always
// exactly). Bin 0 always gets weight 0; bin 256 belongs to band 39 alone.
void zq_mel_band_energies(const float *power, float *bands)
{
    for (int i = 0; i < ZQ_NUM_MEL_BANDS; ++i) {
        const int left = zq_mel_edges[i];
        const int centre = zq_mel_edges[i + 1];
        const int right = zq_mel_edges[i + 2];
        const float rise = zq_mel_rise_slopes[i];
        const float fall = zq_mel_fall_slopes[i];
        float m = 0.0f;
        float g = 0.0f;
        for (int j = left; j < centre; ++j) {
            m = m + g * power[j];
            g = g + rise;
        }
        for (int j = centre; j < right; ++j) {
            m = m + g * power[j];
            g = g - fall;
        }
        bands[i] = m;
    }
}
