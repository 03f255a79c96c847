/*
 * Turns Vorbis audio packets into mono int16 samples with libvorbis. zq_vorbis_decode_packet runs
 * synthesis on a packet, takes the completed float samples per channel, marks them read, and
 * either converts the single channel or folds the first two in chunks before converting.
 * Conversion scales by 32767 and rounds half away from zero, with an SSE2 path for runs of eight.
 * zq_vorbis_packet_samples predicts a packet's sample count from block sizes alone, carrying the
 * previous size through *previous, and the state functions create and free the four libvorbis
 * records.
 */
#include "audio/codecs/vorbis_packets.h"

#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "audio/codecs/downmix.h"
#include "common/alloc.h"

namespace {

// Bounds the float stack buffer used for stereo folding; longer packets are folded in several
// passes.
constexpr int32_t kFoldChunk = 256; // stereo samples folded at a time

} // namespace

zq_status_t zq_vorbis_synthesize(vorbis_dsp_state *dsp, vorbis_block *block, ogg_packet *packet, int *samples)
{
    // Synthesis decodes the packet into block, and blockin overlaps it with the previous block;
    // both must succeed before pcmout can count the finished samples.
    if (vorbis_synthesis(block, packet) != 0) return ZQ_STATUS_INVALID_STATE;
    if (vorbis_synthesis_blockin(dsp, block) != 0) return ZQ_STATUS_INVALID_STATE;
    *samples = vorbis_synthesis_pcmout(dsp, nullptr);
    // A conforming decoder never completes more than one block's worth.
    return *samples <= ZQ_VORBIS_PACKET_SAMPLES ? ZQ_STATUS_SUCCESS : ZQ_STATUS_INVALID_STATE;
}

int16_t zq_vorbis_sample_to_s16(float x)
{
    // Example: x = 0.5 scales to 16383.5 and rounds to 16384; x = -1 gives -32767, so -32768 is
    // reached only below -1.
    const float scaled = std::roundf(x * 32767.0f);
    // Checked first: NaN fails every comparison below and would reach the cast, whose result would
    // then be undefined.
    if (std::isnan(scaled)) return 0;
    if (scaled >= 32767.0f) return 32767;
    if (scaled <= -32768.0f) return -32768;
    return static_cast<int16_t>(scaled);
}

long zq_vorbis_packet_samples(vorbis_info *info, ogg_packet *packet, long *previous)
{
    const long size = vorbis_packet_blocksize(info, packet);
    // A packet libvorbis cannot place gives -1 and leaves *previous as it was.
    if (size <= 0) return -1;
    // Example: previous 256 and size 2048 give 64 + 512 = 576; the first packet, with previous 0,
    // gives 0.
    const long samples = *previous > 0 ? *previous / 4 + size / 4 : 0;
    *previous = size;
    return samples;
}

void zq_vorbis_samples_to_s16(const float *in, int16_t *out, int32_t n)
{
    int32_t i = 0;
#if defined(__SSE2__)
    // Eight at a time, in two vectors of four: NaN cleared to 0, the product
    // held within +-40000, truncated, and moved one away from zero when the
    // part cut off is a half or more (roundf; y - t is exact there), then
    // narrowed with saturation, which is the clamp.
    const __m128 scale = _mm_set1_ps(32767.0f);
    // 40000 lies outside int16 yet well inside int32, so the truncating convert cannot overflow
    // and the later saturation still clamps.
    const __m128 high = _mm_set1_ps(40000.0f);
    const __m128 low = _mm_set1_ps(-40000.0f);
    const __m128 half = _mm_set1_ps(0.5f);
    const __m128 minus_half = _mm_set1_ps(-0.5f);
    for (; i + 8 <= n; i += 8) {
        __m128i words[2];
        for (int k = 0; k < 2; ++k) {
            __m128 y = _mm_mul_ps(_mm_loadu_ps(in + i + 4 * k), scale);
            // cmpord is all ones except where y is NaN; the AND turns NaN into 0.
            y = _mm_and_ps(y, _mm_cmpord_ps(y, y));
            y = _mm_max_ps(_mm_min_ps(y, high), low);
            __m128i t = _mm_cvttps_epi32(y);
            const __m128 cut = _mm_sub_ps(y, _mm_cvtepi32_ps(t));
            // A true compare is all ones, which is -1, so subtracting adds one: y = 2.5 gives t =
            // 2, cut 0.5, then t = 3.
            t = _mm_sub_epi32(t, _mm_castps_si128(_mm_cmpge_ps(cut, half)));
            // Mirror for negatives: y = -2.5 gives t = -2, cut -0.5, and adding -1 gives -3.
            t = _mm_add_epi32(t, _mm_castps_si128(_mm_cmple_ps(cut, minus_half)));
            words[k] = t;
        }
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), _mm_packs_epi32(words[0], words[1]));
    }
#endif
    // Scalar tail: the last n % 8 values, or all of them without SSE2.
    for (; i < n; ++i) out[i] = zq_vorbis_sample_to_s16(in[i]);
}

zq_status_t zq_vorbis_state_create(vorbis_info **info, vorbis_comment **comment, vorbis_dsp_state **dsp,
                                   vorbis_block **block)
{
    if (!(*info = zq_mem_new<vorbis_info>())) return ZQ_STATUS_OUT_OF_MEMORY;
    vorbis_info_init(*info);
    if (!(*comment = zq_mem_new<vorbis_comment>())) return ZQ_STATUS_OUT_OF_MEMORY;
    vorbis_comment_init(*comment);
    if (!(*dsp = zq_mem_new<vorbis_dsp_state>())) return ZQ_STATUS_OUT_OF_MEMORY;
    if (!(*block = zq_mem_new<vorbis_block>())) return ZQ_STATUS_OUT_OF_MEMORY;
    return ZQ_STATUS_SUCCESS;
}

void zq_vorbis_state_free(vorbis_info *info, vorbis_comment *comment, vorbis_dsp_state *dsp, vorbis_block *block)
{
    // Freed block first and info last, the reverse of the order zq_vorbis_state_create builds them
    // in.
    if (block) {
        vorbis_block_clear(block);
        zq_mem_free(block);
    }
    if (dsp) {
        vorbis_dsp_clear(dsp);
        zq_mem_free(dsp);
    }
    if (comment) {
        vorbis_comment_clear(comment);
        zq_mem_free(comment);
    }
    if (info) {
        vorbis_info_clear(info);
        zq_mem_free(info);
    }
}

zq_status_t zq_vorbis_decode_packet(vorbis_dsp_state *dsp, vorbis_block *block, ogg_packet *packet,
                                    int32_t channels, int16_t *out, int32_t *count)
{
    int samples = 0;
    const zq_status_t status = zq_vorbis_synthesize(dsp, block, packet, &samples);
    if (status != ZQ_STATUS_SUCCESS) return status;
    // A packet that completes nothing, such as the first audio packet, yields a count of 0 without
    // touching out.
    if (samples <= 0) {
        *count = 0;
        return ZQ_STATUS_SUCCESS;
    }
    float **channel_pcm = nullptr;
    vorbis_synthesis_pcmout(dsp, &channel_pcm);
    vorbis_synthesis_read(dsp, samples); // the buffers stay valid until the next packet
    if (channels == 1) {
        zq_vorbis_samples_to_s16(channel_pcm[0], out, samples);
    } else {
        float folded[kFoldChunk];
        // Example: 600 samples fold in passes of 256, 256 and 88.
        for (int start = 0; start < samples; start += kFoldChunk) {
            const int n = samples - start < kFoldChunk ? samples - start : kFoldChunk;
            zq_downmix_f32(folded, channel_pcm[0] + start, channel_pcm[1] + start, n);
            zq_vorbis_samples_to_s16(folded, out + start, n);
        }
    }
    *count = samples;
    return ZQ_STATUS_SUCCESS;
}
