// AMR-NB speech decoder with the calls of the 3GPP fixed-point reference
// decoder (frame decode on serial bits, reset, and the decoder-homing tests),
// laid over opencore-amrnb, whose only decoder interface takes frames in the
// AMR storage format (a header byte with frame type and quality bit, then
// the bits in the order of decreasing importance).
//
// Speech_Decode_Frame packs the serial bits back into a storage frame with
// the inverse of the bit-ordering table of the mode and hands it to
// opencore. The homing tests read the speech parameters out of the serial
// bits and compare them with the mode's decoder homing frame.
#pragma once

#include <cstdint>

#include "audio/compat/amrnb/amrnb_modes.h"

struct Speech_Decode_FrameState {
    void *decoder;  // opencore-amrnb decoder instance
    Mode prev_mode; // kept for the caller; 0 after init and reset
};

// Decoder homing output sample (every sample of a homed frame).
constexpr int16_t EHF_MASK = 0x0008;

// Creates a decoder; 0 on success with *state set, -1 (and *state null) when
// memory or the decoder cannot be had. `id` names the instance and is unused.
int Speech_Decode_Frame_init(Speech_Decode_FrameState **state, const char *id);
// Decodes one frame of serial bits (one bit per word, 0 or 1, at least
// kAmrnbSerialWords words; for SID frames the first kAmrnbSidBits) of the
// given mode and received type into 160 samples of synth. 0 on success, -1
// for an invalid mode or a decoder lost to a failed reset (synth is then
// zeroed).
int Speech_Decode_Frame(Speech_Decode_FrameState *state, Mode mode, const int16_t *serial, RXFrameType frame_type,
                        int16_t *synth);
// Returns the decoder to its initial state; prev_mode becomes 0. 0 on
// success; -1 when a fresh decoder cannot be had (the old one is kept).
int Speech_Decode_Frame_reset(Speech_Decode_FrameState *state);
// Releases the decoder and sets *state to null; null is ignored.
void Speech_Decode_Frame_exit(Speech_Decode_FrameState **state);

// 1 when the parameters carried by the serial bits equal those of the
// mode's decoder homing frame over the whole frame, 0 otherwise (and for
// modes outside MR475..MR122).
int16_t decoder_homing_frame_test(const int16_t *serial, Mode mode);
// The same over the parameters of the first subframe only.
int16_t decoder_homing_frame_test_first(const int16_t *serial, Mode mode);
