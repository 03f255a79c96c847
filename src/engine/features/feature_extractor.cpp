// One hop of PCM to 40 log-mel features, with the pre-emphasis state carried
// from hop to hop.
#include <bit>
#include <cstdint>

#include "engine/features/feature_extractor.h"
#include "common/alloc.h"
#include "engine/features/log10.h"
#include "engine/features/mel.h"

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

} // namespace

zq_status_t zq_feature_extractor_process(zq_feature_extractor_t *feature_extractor, const int16_t *pcm,
                                         int16_t *features)
{
    const int32_t hop = feature_extractor->hop_length;
    if (hop < 1 || hop > ZQ_FRAME_LENGTH || feature_extractor->stft->hop_length != hop)
        return ZQ_STATUS_INVALID_ARGUMENT;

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
