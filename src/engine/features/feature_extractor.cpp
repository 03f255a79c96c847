// One hop of PCM to 40 log-mel features, with the pre-emphasis state carried
// from hop to hop.
#include <bit>
#include <cstdint>

#include "engine/features/feature_extractor.h"

#include <cstring>

#include "common/alloc.h"
#include "engine/features/log10.h"
#include "engine/features/mel.h"
#include "engine/features/mel_batch.h"

namespace {

constexpr float kPreEmphasis = 0.97f;
static_assert(std::bit_cast<uint32_t>(kPreEmphasis) == 0x3F7851ECu);

// y[n] = x[n] - 0.97*x[n-1], with x[-1] = `previous`; the product is rounded
// before the difference.
void pre_emphasise(const int16_t *x, int32_t count, int16_t previous, float *y)
{
    y[0] = static_cast<float>(x[0]) - kPreEmphasis * static_cast<float>(previous);
    for (int32_t n = 1; n < count; ++n)
        y[n] = static_cast<float>(x[n]) - kPreEmphasis * static_cast<float>(x[n - 1]);
}

bool hop_length_valid(const zq_feature_extractor_t *feature_extractor)
{
    const int32_t hop = feature_extractor->hop_length;
    return hop >= 1 && hop <= ZQ_FRAME_LENGTH && feature_extractor->stft->hop_length == hop;
}

} // namespace

zq_status_t zq_feature_extractor_process(zq_feature_extractor_t *feature_extractor, const int16_t *pcm,
                                         int16_t *features)
{
    if (!hop_length_valid(feature_extractor)) return ZQ_STATUS_INVALID_ARGUMENT;
    const int32_t hop = feature_extractor->hop_length;

    zq_scratch_buffer<float> emphasised(hop);
    if (!emphasised) return ZQ_STATUS_OUT_OF_MEMORY;
    pre_emphasise(pcm, hop, feature_extractor->last_sample, emphasised.get());
    feature_extractor->last_sample = pcm[hop - 1];

    zq_scratch_buffer<float> power(ZQ_SPECTRUM_BINS);
    if (!power) return ZQ_STATUS_OUT_OF_MEMORY;
    const zq_status_t status = zq_stft_power_spectrum(feature_extractor->stft, emphasised.get(), power.get());
    if (status != ZQ_STATUS_SUCCESS) return status;

    float bands[ZQ_NUM_MEL_BANDS];
    zq_mel_band_energies(power.get(), bands);
    for (int i = 0; i < ZQ_NUM_MEL_BANDS; ++i) features[i] = zq_band_feature_q10(bands[i]);
    return ZQ_STATUS_SUCCESS;
}

namespace {

// Hops whose spectra one pass of the batched code takes; a multiple of every
// kernel's width.
constexpr int32_t kHopsPerPass = 64;

} // namespace

zq_status_t zq_feature_extractor_process_hops(zq_feature_extractor_t *feature_extractor, const int16_t *pcm,
                                              int32_t hops, int16_t *features)
{
    if (hops < 0 || !hop_length_valid(feature_extractor)) return ZQ_STATUS_INVALID_ARGUMENT;
    if (hops == 0) return ZQ_STATUS_SUCCESS;
    const int32_t hop = feature_extractor->hop_length;
    const int32_t kept = ZQ_FRAME_LENGTH - hop;
    zq_stft_t *stft = feature_extractor->stft;

    // The pre-emphasised stream of one pass: the overlap, then the pass's
    // hops; frame h of the pass is the 512 values from h * hop on. Then the
    // band energies of the pass and the kernel's aligned work space.
    const int32_t stream_floats = kept + kHopsPerPass * hop;
    zq_scratch_buffer<float> stream(stream_floats);
    if (!stream) return ZQ_STATUS_OUT_OF_MEMORY;
    zq_scratch_buffer<float> bands(kHopsPerPass * ZQ_NUM_MEL_BANDS);
    if (!bands) return ZQ_STATUS_OUT_OF_MEMORY;
    zq_scratch_buffer<unsigned char> work(static_cast<int32_t>(ZQ_MEL_WORK_BYTES + ZQ_MEL_WORK_ALIGN));
    if (!work) return ZQ_STATUS_OUT_OF_MEMORY;
    const auto address = reinterpret_cast<uintptr_t>(work.get());
    void *aligned = work.get() + ((ZQ_MEL_WORK_ALIGN - address % ZQ_MEL_WORK_ALIGN) % ZQ_MEL_WORK_ALIGN);

    const zq_mel_frames_fn mel_frames = zq_mel_frames();
    float *y = stream.get();
    if (kept > 0) std::memcpy(y, stft->overlap, static_cast<size_t>(kept) * sizeof(float));
    for (int32_t first = 0; first < hops; first += kHopsPerPass) {
        const int32_t count = hops - first < kHopsPerPass ? hops - first : kHopsPerPass;
        const int16_t *x = pcm + static_cast<int64_t>(first) * hop;
        const int32_t samples = count * hop;
        pre_emphasise(x, samples, feature_extractor->last_sample, y + kept);
        feature_extractor->last_sample = x[samples - 1];
        mel_frames(y, hop, count, bands.get(), aligned);
        // The next pass opens with the last `kept` samples of this one.
        if (kept > 0) std::memmove(y, y + samples, static_cast<size_t>(kept) * sizeof(float));
        int16_t *out = features + static_cast<int64_t>(first) * ZQ_NUM_MEL_BANDS;
        for (int32_t i = 0; i < count * ZQ_NUM_MEL_BANDS; ++i) out[i] = zq_band_feature_q10(bands.get()[i]);
    }
    if (kept > 0) std::memcpy(stft->overlap, y, static_cast<size_t>(kept) * sizeof(float));
    return ZQ_STATUS_SUCCESS;
}

void zq_feature_extractor_reset(zq_feature_extractor_t *feature_extractor)
{
    feature_extractor->last_sample = 0;
    zq_stft_reset(feature_extractor->stft);
}

zq_status_t zq_feature_extractor_create(int32_t hop_length, zq_feature_extractor_t **out)
{
    return zq_mem_build(out, zq_feature_extractor_free, [hop_length](zq_feature_extractor_t *extractor) {
        extractor->hop_length = hop_length;
        extractor->last_sample = 0;
        return zq_stft_create(hop_length, &extractor->stft);
    });
}

void zq_feature_extractor_free(zq_feature_extractor_t *extractor)
{
    if (!extractor) return;
    zq_stft_free(extractor->stft);
    zq_mem_free(extractor);
}
