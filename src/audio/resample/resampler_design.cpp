#include <cmath>

#include "audio/resample/resampler_path.h"

namespace {
constexpr double kTwoPi = 6.283185307179586;
constexpr double kFourPi = 12.566370614359172;
constexpr double kHalfPi = 1.5707963267948966;
} // namespace

// Every step runs in the precision written (float32 or float64) so that the
// taps, and with them the converted audio, are reproducible.
void zq_resampler_design_taps(int32_t half_taps, float ratio, bool doubling, float *taps)
{
    const int32_t n = half_taps;
    // Angular cutoff in radians per filter sample.
    const double wc = doubling ? kHalfPi : static_cast<double>(0.5f / ratio) * kTwoPi;
    const double d2 = static_cast<double>(static_cast<float>(n) + static_cast<float>(n));

    float sum = 0.0f;
    for (int32_t i = 0; i <= 2 * n; ++i) {
        const int32_t k = i - n;
        float tap;
        if (k == 0) {
            tap = static_cast<float>(wc);
        } else {
            const double di = static_cast<double>(static_cast<float>(i));
            const float a4 = static_cast<float>(di * kFourPi / d2);
            const float a2 = static_cast<float>(di * kTwoPi / d2);
            // Blackman window.
            const float w = (0.42f - 0.5f * std::cos(a2)) + 0.08f * std::cos(a4);
            const float kf = static_cast<float>(k);
            const float s = std::sin(static_cast<float>(static_cast<double>(kf) * wc));
            tap = (s / kf) * w;
        }
        taps[i] = tap;
        sum = sum + tap;
    }

    // Unit gain at DC; the doubling path doubles it to make up for the
    // stuffed zeros.
    const float norm = doubling ? sum * 0.5f : sum;
    for (int32_t i = 0; i <= 2 * n; ++i) taps[i] = taps[i] / norm;
}
