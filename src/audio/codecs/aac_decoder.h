// AAC frame decoder over fdk-aac: one sample of the frame reader (one raw
// access unit) per decoded frame, folded to mono. A frame with more output
// samples than the stream's samples per frame (HE-AAC: twice as many) hands
// out the rest on the next call without reading.
#pragma once

#include <fdk-aac/aacdecoder_lib.h>

#include <cstdint>

#include "zq_quelda.h"

#include "audio/codecs/frame_reader.h"

// Mono samples the MP4 module takes per call (its frame buffer).
constexpr int32_t zq_aac_frame_length = 1024;
// Bytes of the largest access unit taken, and int16 samples of the PCM
// buffer a frame is decoded into.
constexpr int32_t ZQ_AAC_AU_BUFFER_SIZE = 8192;
constexpr int32_t ZQ_AAC_PCM_BUFFER_SIZE = 8192;

struct zq_aac_decoder_t {
    uint8_t configured;        // 1 once an AudioSpecificConfig was taken
    HANDLE_AACDECODER decoder;
    CStreamInfo *stream_info;  // fdk-aac's, read after every frame
    int32_t au_buffer_size;    // ZQ_AAC_AU_BUFFER_SIZE
    uint8_t *au_buffer;        // owned: the current access unit
    uint32_t au_size;          // its byte count
    int16_t leftover[ZQ_AAC_PCM_BUFFER_SIZE]; // mono samples of the last frame not yet handed out
    int32_t leftover_count;
};

// Creates the decoder and configures it with asc (asc_size bytes) when asc
// is not null and asc_size > 0; without one it stays unconfigured and every
// decode fails. *decoder is null unless SUCCESS. OUT_OF_MEMORY;
// INVALID_ARGUMENT when fdk-aac cannot be opened or refuses the config.
zq_status_t zq_aac_decoder_open(zq_aac_decoder_t **decoder, const uint8_t *asc, int32_t asc_size);
// The next frame of mono samples into out (zq_aac_frame_length samples of
// room); *count receives their number. The held-over samples of the last
// frame come first, without reading.
//  INVALID_ARGUMENT  unconfigured; no sample left, a failed seek or an access
//                    unit above ZQ_AAC_AU_BUFFER_SIZE bytes; fdk-aac refuses
//                    the data; more than two channels; a frame longer than
//                    out (more than zq_aac_frame_length samples per frame or
//                    held over);
//  IO_ERROR          the file holds fewer bytes than the access unit's size.
zq_status_t zq_aac_decoder_decode(zq_aac_decoder_t *decoder, zq_frame_reader_t *source, int16_t *out,
                                  int32_t *count);
// Decodes every remaining sample of source once and sums the frames' counts
// into *total; a decode failure returns at once. INVALID_ARGUMENT also when
// the sum exceeds an int32.
zq_status_t zq_aac_decoder_count_samples(zq_aac_decoder_t *decoder, zq_frame_reader_t *source, int32_t *total);
// Closes fdk-aac and frees the decoder; null is ignored.
void zq_aac_decoder_delete(zq_aac_decoder_t *decoder);
