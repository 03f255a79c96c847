// AMR-NB frame decoder of the MP4 module: storage-format frames read from
// the sample data as one byte stream (a frame may cross sample boundaries),
// unpacked to serial bits and decoded by the speech decoder, with decoder
// homing as the reference decoder's frame loop does it.
#pragma once

#include <cstdint>

#include "audio/compat/amrnb_decoder.h"
#include "zq_quelda.h"

struct zq_mp4_source_t;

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
zq_status_t zq_amr_decoder_decode(zq_amr_decoder_t *decoder, zq_mp4_source_t *source, int16_t *out,
                                  int32_t *count);
// Releases the speech decoder and frees the decoder; null is ignored.
void zq_amr_decoder_delete(zq_amr_decoder_t *decoder);

// The length in samples of the track's sample data: its storage frames
// counted by walking their header bytes over the samples of the table, in
// order, 160 samples per whole frame (a frame cut short by the end of the
// data is not counted, and the reads never reach it). Reads the file without
// moving the sample cursor. INVALID_ARGUMENT when a seek fails; IO_ERROR when
// the file holds fewer bytes than a sample's size.
zq_status_t zq_amr_length_from_frames(const zq_mp4_source_t *source, int64_t *length);
