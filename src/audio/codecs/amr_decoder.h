// AMR-NB frame decoder: storage-format frames read from the frame reader's
// data as one byte stream (a frame may cross sample boundaries),
// unpacked to serial bits and decoded by the speech decoder, with decoder
// homing as the reference decoder's frame loop does it.
#pragma once

#include <cstdint>

#include "audio/codecs/frame_reader.h"
#include "audio/compat/amrnb/amrnb_decoder.h"
#include "zq_quelda.h"

// Samples of one frame: 20 ms at 8000 Hz.
constexpr int32_t zq_amr_frame_length = 160;

struct zq_amr_decoder_t {
    Speech_Decode_FrameState *state;
    int16_t prev_homing; // 1 when the previous frame was a homing frame; 1 after creation
};

// *decoder is null unless SUCCESS. OUT_OF_MEMORY; RUNTIME_ERROR when the
// speech decoder cannot be made.
zq_status_t zq_amr_decoder_create(zq_amr_decoder_t **decoder);
// Reads one storage frame from source's byte stream and writes its 160
// samples to out; *count receives 160. INVALID_ARGUMENT when the byte stream
// ends or a seek fails; IO_ERROR when the file is shorter than a sample.
zq_status_t zq_amr_decoder_decode(zq_amr_decoder_t *decoder, zq_frame_reader_t *source, int16_t *out,
                                  int32_t *count);
// Releases the speech decoder and frees the decoder; null is ignored.
void zq_amr_decoder_delete(zq_amr_decoder_t *decoder);
