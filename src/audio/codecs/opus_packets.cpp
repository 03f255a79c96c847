/*
 * Wraps libopus for one Ogg packet at a time. The packet length is checked against the opus_int32
 * that libopus takes, the duration is read from the TOC byte, and decoding goes into an
 * interleaved buffer that is then copied or folded to mono. zq_opus_decoder_replace swaps in a
 * fresh decoder for a given rate and channel count.
 */
#include "audio/codecs/opus_packets.h"

#include <cstring>

#include "audio/codecs/downmix.h"

int zq_opus_decode_interleaved(OpusDecoder *decoder, const ogg_packet *packet, int16_t *decode_buffer)
{
    if (packet->bytes <= 0) return 0;
    // ogg_packet's byte count is a long; a length that does not fit opus_int32 is refused rather
    // than truncated.
    if (packet->bytes > INT32_MAX) return OPUS_INVALID_PACKET;
    // ZQ_OPUS_MAX_PACKET_SAMPLES is the per-channel capacity handed to libopus; the final 0 turns
    // in-band FEC decoding off.
    return opus_decode(decoder, packet->packet, static_cast<opus_int32>(packet->bytes), decode_buffer,
                       ZQ_OPUS_MAX_PACKET_SAMPLES, 0);
}

zq_status_t zq_opus_decoder_replace(OpusDecoder **decoder, int32_t sample_rate, int32_t channels)
{
    if (*decoder) opus_decoder_destroy(*decoder);
    int error = OPUS_OK;
    *decoder = opus_decoder_create(sample_rate, channels, &error);
    // A decoder returned together with an error is released, so *decoder is null exactly when
    // creation failed.
    if (error != OPUS_OK && *decoder) {
        opus_decoder_destroy(*decoder);
        *decoder = nullptr;
    }
    return *decoder ? ZQ_STATUS_SUCCESS : ZQ_STATUS_INVALID_STATE;
}

int zq_opus_source_packet_samples(const ogg_packet *packet, int32_t sample_rate)
{
    if (packet->bytes <= 0) return 0;
    if (packet->bytes > INT32_MAX) return OPUS_INVALID_PACKET;
    const int samples =
        opus_packet_get_nb_samples(packet->packet, static_cast<opus_int32>(packet->bytes), sample_rate);
    // A 120 ms packet at 48 kHz gives 5760 and passes; anything longer could not fit one decode.
    return samples <= ZQ_OPUS_MAX_PACKET_SAMPLES ? samples : OPUS_INVALID_PACKET;
}

zq_status_t zq_opus_source_decode_packet(OpusDecoder *decoder, const ogg_packet *packet, int32_t channels,
                                         int16_t *pcm, int16_t *decode_buffer, int32_t *count)
{
    const int samples = zq_opus_decode_interleaved(decoder, packet, decode_buffer);
    // Negative libopus codes map to IO_ERROR before pcm or *count is written.
    if (samples < 0) return ZQ_STATUS_IO_ERROR;
    if (channels == 1) {
        std::memcpy(pcm, decode_buffer, static_cast<size_t>(samples) * sizeof(int16_t));
    } else {
        zq_downmix_s16(pcm, decode_buffer, samples);
    }
    *count = samples;
    return ZQ_STATUS_SUCCESS;
}
