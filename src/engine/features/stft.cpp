// Short-time power spectrum: one 512-sample frame per hop, made of the
// overlap kept from earlier hops and the current hop.
#include <cstring>

#include "common/alloc.h"
#include "engine/features/feature_tables.h"
#include "engine/features/stft.h"

namespace {

// Bin k sits at 2k and 2k + 1, so 257 bins take 514 floats.
constexpr int32_t kSpectrumFloats = 2 * ZQ_SPECTRUM_BINS; // 514

} // namespace

// Symmetric Hann window; the table holds its first half.
void zq_hann_window_apply(float *frame)
{
    // Only the first half of the window is stored. Table value n scales both sample n and its
    // mirror 511 - n, so n = 0 scales frame[0] and frame[511].
    for (int n = 0; n < ZQ_FRAME_LENGTH / 2; ++n) {
        frame[n] = frame[n] * zq_hann_table[n];
        frame[ZQ_FRAME_LENGTH - 1 - n] = frame[ZQ_FRAME_LENGTH - 1 - n] * zq_hann_table[n];
    }
}

void zq_power_from_spectrum(const float *spectrum, float *power)
{
    for (int k = 0; k < ZQ_SPECTRUM_BINS; ++k) {
        const float re = spectrum[2 * k];
        const float im = spectrum[2 * k + 1];
        power[k] = (re * re) + (im * im);
    }
}

zq_status_t zq_stft_power_spectrum(zq_stft_t *stft, const float *samples, float *power)
{
    const int32_t hop = stft->hop_length;
    // This is checked before any allocation or copy, so a rejected hop leaves the overlap
    // unchanged.
    if (hop < 1 || hop > ZQ_FRAME_LENGTH) return ZQ_STATUS_INVALID_ARGUMENT;
    // A hop of 160 keeps 352: the frame is the 352 saved samples followed by the 160 new ones.
    const int32_t kept = ZQ_FRAME_LENGTH - hop;

    // Both buffers are released by their destructors on every return below.
    zq_scratch_buffer<float> frame(ZQ_FRAME_LENGTH);
    if (!frame) return ZQ_STATUS_OUT_OF_MEMORY;
    zq_scratch_buffer<float> spectrum(kSpectrumFloats);
    if (!spectrum) return ZQ_STATUS_OUT_OF_MEMORY;

    float *f = frame.get();
    if (kept > 0) std::memcpy(f, stft->overlap, static_cast<size_t>(kept) * sizeof(float));
    std::memcpy(f + kept, samples, static_cast<size_t>(hop) * sizeof(float));
    // The next frame opens with the last `kept` samples of this one, unwindowed.
    if (kept > 0) std::memcpy(stft->overlap, f + hop, static_cast<size_t>(kept) * sizeof(float));

    // The window works in place, so it can only run after the raw samples have been saved to the
    // overlap.
    zq_hann_window_apply(f);
    const zq_status_t status = zq_fft_real_forward(stft->fft, f, spectrum.get());
    if (status != ZQ_STATUS_SUCCESS) return status;
    zq_power_from_spectrum(spectrum.get(), power);
    return ZQ_STATUS_SUCCESS;
}

void zq_stft_reset(zq_stft_t *stft)
{
    const int32_t kept = ZQ_FRAME_LENGTH - stft->hop_length;
    // A hop of 512 or more keeps nothing and has no overlap array.
    if (stft->overlap && kept > 0) std::memset(stft->overlap, 0, static_cast<size_t>(kept) * sizeof(float));
}

zq_status_t zq_stft_create(int32_t hop_length, zq_stft_t **out)
{
    // A hop length outside 1..512 is stored as given and is rejected later by
    // zq_stft_power_spectrum. The lambda returns OUT_OF_MEMORY if the overlap allocation fails,
    // otherwise the status of zq_fft_create.
    return zq_mem_build(out, zq_stft_free, [hop_length](zq_stft_t *stft) {
        stft->hop_length = hop_length;
        if (hop_length < ZQ_FRAME_LENGTH) {
            stft->overlap = zq_mem_new_array<float>(ZQ_FRAME_LENGTH - hop_length);
            if (!stft->overlap) return ZQ_STATUS_OUT_OF_MEMORY;
        }
        return zq_fft_create(&stft->fft);
    });
}

void zq_stft_free(zq_stft_t *stft)
{
    // Null is accepted; the members are freed before the structure that holds them.
    if (!stft) return;
    zq_fft_free(stft->fft);
    zq_mem_free(stft->overlap);
    zq_mem_free(stft);
}
