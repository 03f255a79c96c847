/*
 * Decodes raw AAC access units through fdk-aac and hands them out as mono int16 frames.
 * zq_aac_decoder_open creates the fdk-aac handle, configures it from an AudioSpecificConfig and
 * allocates the access-unit buffer; decode refuses to run unless that configuration succeeded.
 * Each decode call either returns the samples held back from the previous frame, or reads access
 * units from the frame reader until fdk-aac yields a frame, then splits that frame between out and
 * the leftover store. zq_aac_decoder_count_samples calls decode until the reader reports its end
 * and sums the counts.
 */
#include "audio/codecs/aac_decoder.h"

#include <cstring>

#include "audio/codecs/downmix.h"
#include "common/alloc.h"

namespace {

// Writes count frames of pcm from frame `first` on as mono to dst.
void fold_frames(int16_t *dst, const int16_t *pcm, int32_t first, int32_t count, int channels)
{
    if (channels == 1) {
        std::memcpy(dst, pcm + first, static_cast<size_t>(count) * sizeof(int16_t));
        return;
    }
    // Stereo PCM is interleaved, so frame `first` starts at element 2 * first; the product is
    // formed in 64 bits.
    zq_downmix_s16(dst, pcm + 2 * static_cast<int64_t>(first), count);
}

} // namespace

zq_status_t zq_aac_decoder_open(zq_aac_decoder_t **decoder, const uint8_t *asc, int32_t asc_size)
{
    return zq_mem_build(decoder, zq_aac_decoder_delete, [asc, asc_size](zq_aac_decoder_t *d) {
        // TT_MP4_RAW takes bare access units with no transport headers, which is why the stream
        // configuration has to come separately from asc.
        d->decoder = aacDecoder_Open(TT_MP4_RAW, 1);
        if (!d->decoder) return ZQ_STATUS_INVALID_ARGUMENT;
        // The pointer is kept; fdk-aac refreshes the struct behind it on each decoded frame, so
        // decode reads it only after DecodeFrame.
        d->stream_info = aacDecoder_GetStreamInfo(d->decoder);
        if (asc && asc_size > 0) {
            UCHAR *config[] = {const_cast<UCHAR *>(asc)};
            const UINT length[] = {static_cast<UINT>(asc_size)};
            if (aacDecoder_ConfigRaw(d->decoder, config, length) != AAC_DEC_OK) return ZQ_STATUS_INVALID_ARGUMENT;
            d->configured = 1;
        }
        d->au_buffer_size = ZQ_AAC_AU_BUFFER_SIZE;
        d->au_buffer = zq_mem_new_array<uint8_t>(ZQ_AAC_AU_BUFFER_SIZE);
        if (!d->au_buffer) return ZQ_STATUS_OUT_OF_MEMORY;
        d->au_size = 0;
        return ZQ_STATUS_SUCCESS;
    });
}

zq_status_t zq_aac_decoder_decode(zq_aac_decoder_t *decoder, zq_frame_reader_t *source, int16_t *out,
                                  int32_t *count)
{
    if (!decoder->configured) return ZQ_STATUS_INVALID_ARGUMENT;
    *count = 0;
    // Example: an HE-AAC frame with frameSize 2048 and aacSamplesPerFrame 1024 gives 1024 samples
    // on one call and the held 1024 on the next, which reads nothing from source.
    if (decoder->leftover_count > 0) {
        std::memcpy(out, decoder->leftover, static_cast<size_t>(decoder->leftover_count) * sizeof(int16_t));
        *count = decoder->leftover_count;
        decoder->leftover_count = 0;
        return ZQ_STATUS_SUCCESS;
    }
    INT_PCM pcm[ZQ_AAC_PCM_BUFFER_SIZE] = {};
    AAC_DECODER_ERROR result;
    // One access unit is fed per pass; NOT_ENOUGH_BITS means fdk-aac needs more input before it
    // can finish a frame.
    do {
        uint32_t size = 0;
        const zq_status_t status =
            source->read_sample(source, decoder->au_buffer, static_cast<uint32_t>(decoder->au_buffer_size), &size);
        if (status != ZQ_STATUS_SUCCESS) return status;
        decoder->au_size = size;
        UCHAR *buffers[] = {decoder->au_buffer};
        const UINT sizes[] = {size};
        UINT valid = decoder->au_size;
        if (aacDecoder_Fill(decoder->decoder, buffers, sizes, &valid) != AAC_DEC_OK) return ZQ_STATUS_INVALID_ARGUMENT;
        result = aacDecoder_DecodeFrame(decoder->decoder, pcm, ZQ_AAC_PCM_BUFFER_SIZE, 0);
    } while (result == AAC_DEC_NOT_ENOUGH_BITS);
    if (result != AAC_DEC_OK) return ZQ_STATUS_INVALID_ARGUMENT;

    const CStreamInfo *info = decoder->stream_info;
    const int channels = info->numChannels;
    // fold_frames treats every channel count other than one as interleaved stereo, so wider
    // layouts must be stopped here.
    if (channels < 1 || channels > 2) return ZQ_STATUS_INVALID_ARGUMENT;
    const int32_t per_frame = info->aacSamplesPerFrame;
    const int32_t held = info->frameSize - per_frame > 0 ? info->frameSize - per_frame : 0;
    // Longer frames than the caller's buffer, or more frames than the PCM
    // buffer holds, are refused rather than cut.
    if (per_frame < 0 || per_frame > zq_aac_frame_length || held > zq_aac_frame_length) {
        return ZQ_STATUS_INVALID_ARGUMENT;
    }
    fold_frames(out, pcm, 0, per_frame, channels);
    // The held part starts at frame per_frame; with both counts at most 1024, stereo reads stay
    // within the first 4096 of the 8192 PCM elements.
    fold_frames(decoder->leftover, pcm, per_frame, held, channels);
    *count = per_frame;
    decoder->leftover_count = held;
    return ZQ_STATUS_SUCCESS;
}

zq_status_t zq_aac_decoder_count_samples(zq_aac_decoder_t *decoder, zq_frame_reader_t *source, int32_t *total)
{
    int16_t scratch[zq_aac_frame_length];
    int64_t sum = 0;
    while (!source->at_end(source)) {
        int32_t count = 0;
        const zq_status_t status = zq_aac_decoder_decode(decoder, source, scratch, &count);
        if (status != ZQ_STATUS_SUCCESS) return status;
        sum += count;
        // The sum is kept in 64 bits and checked after each frame, so an overflow is caught before
        // the cast below.
        if (sum > INT32_MAX) return ZQ_STATUS_INVALID_ARGUMENT;
    }
    *total = static_cast<int32_t>(sum);
    return ZQ_STATUS_SUCCESS;
}

void zq_aac_decoder_delete(zq_aac_decoder_t *decoder)
{
    if (!decoder) return;
    if (decoder->decoder) aacDecoder_Close(decoder->decoder);
    zq_mem_free(decoder->au_buffer);
    zq_mem_free(decoder);
}
