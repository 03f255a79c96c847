// Opus packet decoding shared by the Ogg Opus and WebM modules: the libopus
// decoder, the duration a packet's TOC byte gives, and one packet decoded and
// folded to mono.
#pragma once

#include <ogg/ogg.h>
#include <opus.h>

#include <cstdint>

#include "zq_quelda.h"

// One Opus packet lasts at most 120 ms: 5760 samples per channel at 48 kHz.
constexpr int32_t ZQ_OPUS_MAX_PACKET_SAMPLES = 5760;

// Destroys *decoder (when there is one) and puts in its place a new libopus
// decoder at sample_rate and channels. INVALID_STATE, with *decoder null,
// when libopus refuses them or cannot make one.
zq_status_t zq_opus_decoder_replace(OpusDecoder **decoder, int32_t sample_rate, int32_t channels);

// The samples per channel one packet decodes to at sample_rate, read from its
// TOC byte alone: 0 for an empty packet (see zq_opus_source_decode_packet),
// negative when the packet's duration cannot be read or exceeds what one
// decode takes.
int zq_opus_source_packet_samples(const ogg_packet *packet, int32_t sample_rate);

// Samples per channel of one packet decoded into decode_buffer (interleaved,
// 2 * ZQ_OPUS_MAX_PACKET_SAMPLES); 0 for an empty packet; a negative libopus
// error code.
int zq_opus_decode_interleaved(OpusDecoder *decoder, const ogg_packet *packet, int16_t *decode_buffer);

// Decodes one Opus packet with `decoder` (of `channels`, 1 or 2) into
// decode_buffer (2 * ZQ_OPUS_MAX_PACKET_SAMPLES) and writes it as mono to pcm
// (ZQ_OPUS_MAX_PACKET_SAMPLES); *count receives the samples per channel.
// An empty packet is no Opus packet (libopus would conceal a lost packet of
// the longest duration for it): it yields no samples. IO_ERROR when libopus
// refuses the packet; pcm and *count are then untouched.
zq_status_t zq_opus_source_decode_packet(OpusDecoder *decoder, const ogg_packet *packet, int32_t channels,
                                         int16_t *pcm, int16_t *decode_buffer, int32_t *count);
