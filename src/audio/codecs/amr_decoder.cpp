/*
 * Decodes one AMR-NB storage frame per call into 160 samples. The header byte gives the frame type
 * and quality bit, the type gives the payload length, and the payload is unpacked into serial bits
 * from which the mode and received frame type are chosen. prev_homing carries the homing state
 * between calls: after a homing frame, a frame whose first subframe also matches is output as
 * EHF_MASK without decoding, and a frame found to be a homing frame resets the speech decoder.
 */
#include "audio/codecs/amr_decoder.h"

#include <cstring>

#include "audio/compat/amrnb/amrnb_storage.h"
#include "common/alloc.h"

zq_status_t zq_amr_decoder_create(zq_amr_decoder_t **decoder)
{
    return zq_mem_build(decoder, zq_amr_decoder_delete, [](zq_amr_decoder_t *d) {
        if (Speech_Decode_Frame_init(&d->state, "Decoder") != 0) return ZQ_STATUS_RUNTIME_ERROR;
        // Starting at 1 sends the first frame through the first-subframe homing test, as after a
        // reset.
        d->prev_homing = 1;
        return ZQ_STATUS_SUCCESS;
    });
}

zq_status_t zq_amr_decoder_decode(zq_amr_decoder_t *decoder, zq_frame_reader_t *source, int16_t *out,
                                  int32_t *count)
{
    *count = 0;
    int16_t serial[kAmrnbSerialWords] = {};
    int16_t frame[zq_amr_frame_length] = {};
    uint8_t packed[kAmrnbStorageFrameMax] = {};

    uint8_t header = 0;
    zq_status_t status = source->read_bytes(source, &header, 1);
    if (status != ZQ_STATUS_SUCCESS) return status;
    // Example: header 0x3C gives ft 7 and q 1, a good speech frame of mode 7.
    const int ft = (header >> 3) & 15;
    const int q = (header >> 2) & 1;
    status = source->read_bytes(source, packed, zq_amrnb_storage_payload_bytes(ft));
    if (status != ZQ_STATUS_SUCCESS) return status;

    // Types that are neither speech nor SID keep the previous mode, decode as RX_NO_DATA, and use
    // the all-zero serial bits.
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
    // Only a frame after a non-homing frame takes the full-frame test; after a homing frame,
    // homing still holds the first-subframe result, so a repeated homing frame resets again.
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
