// 512-point real FFT as a 256-point complex transform of the sample pairs
// followed by the split into 257 bins.
#include "engine/features.h"
#include "engine/feature_tables.h"
#include "engine/fft_kernels.h"
#include "engine/scratch_buffer.h"

namespace {

constexpr float kOutputScale = 0x1p-9f;
constexpr int kCosineOffset = 128;

// Separates the spectra of the even and odd samples packed in Z and combines
// them into the 512-point spectrum, scaled by 2^-9.
void split_spectrum(const float *re, const float *im, float *spectrum)
{
    spectrum[0] = (re[0] + im[0]) * kOutputScale;
    spectrum[1] = 0.0f;
    spectrum[2 * ZQ_FFT_SIZE] = (re[0] - im[0]) * kOutputScale;
    spectrum[2 * ZQ_FFT_SIZE + 1] = 0.0f;
    for (int k = 1; k < ZQ_FFT_SIZE; ++k) {
        const float ar = re[k], ai = im[k];
        const float br = re[ZQ_FFT_SIZE - k], bi = im[ZQ_FFT_SIZE - k];
        const float sn = zq_fft_sine_table[k];
        const float cs = zq_fft_sine_table[k + kCosineOffset];
        const float si = ai + bi;
        const float dr = br - ar;
        const float sr = br + ar;
        const float di = ai - bi;
        spectrum[2 * k] = ((sn * dr) + ((cs * si) + sr)) * kOutputScale;
        spectrum[2 * k + 1] = (((dr * cs) + di) - (si * sn)) * kOutputScale;
    }
}

} // namespace

zq_status_t zq_fft_real_forward(zq_fft_t *fft, const float *frame, float *spectrum)
{
    (void)fft; // the transform needs nothing but the constant tables
    zq_scratch_buffer<float> work(2 * ZQ_FFT_SIZE);
    if (!work) return ZQ_STATUS_OUT_OF_MEMORY;
    float *re = work.get();
    float *im = re + ZQ_FFT_SIZE;

    // Pair s goes to slot rev8(s); the table holds the slot's offset in an
    // interleaved array, twice the slot index.
    for (int s = 0; s < ZQ_FFT_SIZE; ++s) {
        const int slot = zq_fft_bitrev_table[s] >> 1;
        re[slot] = frame[2 * s];
        im[slot] = frame[2 * s + 1];
    }
    zq_fft_stages(re, im);
    split_spectrum(re, im, spectrum);
    return ZQ_STATUS_SUCCESS;
}
