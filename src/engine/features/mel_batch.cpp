// The one-frame mel kernel and the choice of kernel by instruction-set level.
#include "engine/features/mel_batch.h"

#include <cstring>

#include "common/cpu.h"
#include "engine/features/mel.h"
#include "engine/features/stft.h"

namespace {

// Frame by frame through the plain code: window, FFT, power, bands.
void mel_frames_one_by_one(const float *frames, int64_t stride, int32_t count, float *bands, void *work)
{
    float *frame = static_cast<float *>(work);
    float *spectrum = frame + ZQ_FRAME_LENGTH;
    float *power = spectrum + 2 * ZQ_SPECTRUM_BINS;
    float *fft_work = power + ZQ_SPECTRUM_BINS;
    static_assert((ZQ_FRAME_LENGTH + 3 * ZQ_SPECTRUM_BINS + 2 * ZQ_FFT_SIZE) * sizeof(float) <= ZQ_MEL_WORK_BYTES);
    for (int32_t f = 0; f < count; ++f) {
        std::memcpy(frame, frames + f * stride, ZQ_FRAME_LENGTH * sizeof(float));
        zq_hann_window_apply(frame);
        zq_fft_real_forward_work(frame, spectrum, fft_work);
        zq_power_from_spectrum(spectrum, power);
        zq_mel_band_energies(power, bands + static_cast<int64_t>(f) * ZQ_NUM_MEL_BANDS);
    }
}

} // namespace

zq_mel_frames_fn zq_mel_frames_generic() { return mel_frames_one_by_one; }

zq_mel_frames_fn zq_mel_frames_for_level(int32_t level)
{
    if (!zq_cpu_supports(level)) return nullptr;
    switch (level) {
    case ZQ_CPU_GENERIC: return zq_mel_frames_generic();
    case ZQ_CPU_SSE2: return zq_mel_frames_sse2();
    case ZQ_CPU_AVX2: return zq_mel_frames_avx2();
    case ZQ_CPU_AVX512: return zq_mel_frames_avx512();
    default: return nullptr;
    }
}

zq_mel_frames_fn zq_mel_frames()
{
    // A level the processor runs but whose mel kernel was not built
    // (a compiler without vector extensions) falls back to the plain code.
    const zq_mel_frames_fn kernel = zq_mel_frames_for_level(zq_cpu_level());
    return kernel ? kernel : zq_mel_frames_generic();
}
