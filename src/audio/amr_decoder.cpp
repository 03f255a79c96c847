/*
 * Decodes AMR-NB storage frames from an MP4 track's sample data and counts them to give the track
 * length. A decoder holds the speech decoder state and the homing flag; create must precede
 * decode, and each decode call pulls one header byte and its payload through zq_mp4_read_bytes, so
 * frames come in stream order. The length pass walks the same bytes on its own, through the
 * source's file and sample table, and counts only whole frames at 160 samples each.
 */
#include "audio/amr_decoder.h"

#include <cstdio>
#include <cstring>

#include "audio/compat/amrnb_storage.h"
#include "audio/mp4_source.h"
#include "common/alloc.h"
#include "common/platform.h"

zq_status_t zq_amr_decoder_create(zq_amr_decoder_t **decoder)
{
    *decoder = nullptr;
    auto *d = zq_mem_new<zq_amr_decoder_t>();
    if (!d) return ZQ_STATUS_OUT_OF_MEMORY;
    // A failed init may still leave a state behind, which is released before the decoder is freed.
    if (Speech_Decode_Frame_init(&d->state, "Decoder") != 0) {
        if (d->state) Speech_Decode_Frame_exit(&d->state);
        zq_mem_free(d);
        return ZQ_STATUS_RUNTIME_ERROR;
    }
    // Starting at 1 sends the first frame through decoder_homing_frame_test_first, as if a homing
    // frame had come before it.
    d->prev_homing = 1;
    *decoder = d;
    return ZQ_STATUS_SUCCESS;
}

zq_status_t zq_amr_decoder_decode(zq_amr_decoder_t *decoder, zq_mp4_source_t *source, int16_t *out,
                                  int32_t *count)
{
    *count = 0;
    // Zeroed so that a no-data frame, which unpacks nothing, hands the speech decoder all-zero
    // bits.
    int16_t serial[kAmrnbSerialWords] = {};
    int16_t frame[zq_amr_frame_length] = {};
    uint8_t packed[kAmrnbStorageFrameMax] = {};

    uint8_t header = 0;
    zq_status_t status = zq_mp4_read_bytes(source, &header, 1);
    if (status != ZQ_STATUS_SUCCESS) return status;
    // The frame type sits in bits 3 to 6 and the quality flag in bit 2; the type also sets how
    // many payload bytes follow.
    const int ft = (header >> 3) & 15;
    const int q = (header >> 2) & 1;
    status = zq_mp4_read_bytes(source, packed, zq_amrnb_storage_payload_bytes(ft));
    if (status != ZQ_STATUS_SUCCESS) return status;

    // Any other frame type keeps the previous mode and decodes as no data; speech and SID frames
    // update the stored mode.
    Mode mode = decoder->state->prev_mode;
    RXFrameType rx_type = RX_NO_DATA;
    if (ft <= 7) {
        zq_amrnb_storage_unpack(ft, packed, serial, nullptr, nullptr);
        mode = static_cast<Mode>(ft);
        rx_type = q ? RX_SPEECH_GOOD : RX_SPEECH_BAD;
        decoder->state->prev_mode = mode;
    } else if (ft == kAmrnbFrameTypeSid) {
        int sti = 0;
        int indication = 0;
        zq_amrnb_storage_unpack(ft, packed, serial, &sti, &indication);
        mode = static_cast<Mode>(indication);
        rx_type = q ? (sti ? RX_SID_UPDATE : RX_SID_FIRST) : RX_SID_BAD;
        decoder->state->prev_mode = mode;
    }

    int16_t homing = 0;
    // After a homing frame, decoder_homing_frame_test_first runs before decoding, and a match
    // fills the frame with EHF_MASK instead of decoding it.
    if (decoder->prev_homing == 1) {
        homing = decoder_homing_frame_test_first(serial, mode);
        if (homing) {
            for (int16_t &sample : frame) sample = EHF_MASK;
        }
    }
    if (!homing) {
        Speech_Decode_Frame(decoder->state, mode, serial, rx_type, frame);
        homing = 0;
    }
    // After an ordinary frame, the test runs on this frame's bits instead; a match from either
    // test resets the decoder and sets prev_homing for the next call.
    if (decoder->prev_homing == 0) homing = decoder_homing_frame_test(serial, mode);
    if (homing) Speech_Decode_Frame_reset(decoder->state);
    decoder->prev_homing = homing;

    std::memcpy(out, frame, sizeof(frame));
    *count = zq_amr_frame_length;
    return ZQ_STATUS_SUCCESS;
}

void zq_amr_decoder_delete(zq_amr_decoder_t *decoder)
{
    if (!decoder) return;
    if (decoder->state) Speech_Decode_Frame_exit(&decoder->state);
    zq_mem_free(decoder);
}

zq_status_t zq_amr_length_from_frames(const zq_mp4_source_t *source, int64_t *length)
{
    *length = 0;
    uint8_t block[4096];
    int64_t frames = 0;  // frames whose header byte has been seen
    uint64_t skip = 0;   // bytes of the current frame still to pass over
    int64_t position = -1;
    for (int32_t i = 0; i < source->samples->count; ++i) {
        const zq_mp4_sample_t &sample = source->samples->entries[i];
        if (sample.size == 0) continue;
        if (sample.offset > static_cast<uint64_t>(INT64_MAX) - sample.size) return ZQ_STATUS_INVALID_ARGUMENT;
        // Seeks only when a sample does not start where the last one ended; since position starts
        // at -1, the first sample always seeks.
        if (static_cast<int64_t>(sample.offset) != position &&
            zq_fseek64(source->file, static_cast<int64_t>(sample.offset), SEEK_SET) != 0) {
            return ZQ_STATUS_INVALID_ARGUMENT;
        }
        position = static_cast<int64_t>(sample.offset + sample.size);
        for (uint32_t left = sample.size; left > 0;) {
            const uint32_t n = left < sizeof(block) ? left : static_cast<uint32_t>(sizeof(block));
            if (std::fread(block, 1, n, source->file) != n) return ZQ_STATUS_IO_ERROR;
            left -= n;
            for (uint32_t at = 0; at < n;) {
                // For example, with n = 100, at = 90 and skip = 31, the last 10 bytes are payload
                // and skip carries 21 into the next block or sample.
                if (skip >= n - at) {
                    skip -= n - at;
                    break;
                }
                at += static_cast<uint32_t>(skip);
                ++frames;
                skip = static_cast<uint64_t>(zq_amrnb_storage_payload_bytes((block[at] >> 3) & 15));
                ++at;
            }
        }
    }
    // A nonzero skip means the last header's payload ran past the data, so that frame is dropped.
    if (skip > 0) --frames;
    *length = frames * zq_amr_frame_length;
    return ZQ_STATUS_SUCCESS;
}
