// Vorbis packet decoding shared by the Ogg Vorbis and WebM modules: the
// libvorbis records of a decoder, one audio packet decoded and folded to mono
// int16, the samples a packet completes, and the float to int16 conversion.
#pragma once

#include <vorbis/codec.h>

#include <cstdint>

#include "zq_quelda.h"

// Vorbis I blocks are at most 8192 samples long, so one packet completes
// fewer samples than this.
constexpr int32_t ZQ_VORBIS_PACKET_SAMPLES = 8192;

// Feeds one audio packet to the decoder; *samples receives how many it
// completes (left unread in the decoder). INVALID_STATE when libvorbis
// refuses the packet or completes more than ZQ_VORBIS_PACKET_SAMPLES.
zq_status_t zq_vorbis_synthesize(vorbis_dsp_state *dsp, vorbis_block *block, ogg_packet *packet, int *samples);

// Feeds one audio packet to libvorbis and writes the samples it completes as
// mono int16 to out (ZQ_VORBIS_PACKET_SAMPLES): one channel as it is, or the
// first two folded by zq_downmix_f32; each value x becomes roundf(x * 32767)
// clamped to the int16 range (NaN becomes 0). *count receives the number of
// samples written. INVALID_STATE when libvorbis refuses the packet.
zq_status_t zq_vorbis_decode_packet(vorbis_dsp_state *dsp, vorbis_block *block, ogg_packet *packet,
                                    int32_t channels, int16_t *out, int32_t *count);

// The samples an audio packet completes, read from its mode alone (as long
// as the stream's granule positions trim nothing): none for the first block,
// then a quarter of the previous block's size and a quarter of this one's.
// *previous holds the previous packet's block size (0 before the first) and
// becomes this packet's. Negative when the packet is no audio packet of the
// set-up in info.
long zq_vorbis_packet_samples(vorbis_info *info, ogg_packet *packet, long *previous);

// Allocates the libvorbis records of a decoder, in this order, and
// initialises info and comment; dsp and block wait for the headers.
// OUT_OF_MEMORY when one fails: those made so far stay in place for
// zq_vorbis_state_free.
zq_status_t zq_vorbis_state_create(vorbis_info **info, vorbis_comment **comment, vorbis_dsp_state **dsp,
                                   vorbis_block **block);

// Clears and frees the records of zq_vorbis_state_create; null ones are skipped.
void zq_vorbis_state_free(vorbis_info *info, vorbis_comment *comment, vorbis_dsp_state *dsp, vorbis_block *block);

// One decoded float sample as int16: roundf(x * 32767), halves away from
// zero, clamped to [-32768, 32767]; NaN gives 0.
int16_t zq_vorbis_sample_to_s16(float x);

// The same for n samples at once (four at a time where SSE2 is there); every
// value is zq_vorbis_sample_to_s16's.
void zq_vorbis_samples_to_s16(const float *in, int16_t *out, int32_t n);
