// The AMR-NB storage frame format (one header byte: padding bit, 4-bit frame
// type, quality bit, two padding bits; then the coded bits MSB first, padded
// with zero bits to whole bytes) and its relation to the serial bits of the
// speech decoder (one bit per int16 word in the codec's own order).
//
// Storage bit i of a speech frame is serial bit order[i] of its mode's
// bit-ordering table. A SID frame (frame type 8) carries its 35 comfort-noise
// bits in serial order, then the STI bit (1 for an update), then the 3-bit
// mode indication least significant bit first.
#pragma once

#include <cstdint>

#include "audio/compat/amrnb/amrnb_modes.h"

// Header byte plus the 31 bytes of a 12.2 kbit/s frame.
constexpr int kAmrnbStorageFrameMax = 32;
constexpr int kAmrnbFrameTypeSid = 8;
constexpr int kAmrnbFrameTypeNoData = 15;

// Bytes after the header byte of a frame of type ft (0-15).
int zq_amrnb_storage_payload_bytes(int ft);

// Unpacks the payload of a frame of type 0-8 into serial (at least
// kAmrnbSerialWords words, filled with 0 first). For ft 8 *sid_sti and
// *sid_mode receive the STI bit and the mode indication; untouched otherwise.
void zq_amrnb_storage_unpack(int ft, const uint8_t *payload, int16_t *serial, int *sid_sti, int *sid_mode);

// Packs serial bits into a whole storage frame (header byte first, at least
// kAmrnbStorageFrameMax bytes): speech of `mode` for the speech types (Q 0
// for RX_SPEECH_BAD), frame type 8 for the SID types (STI 1 for
// RX_SID_UPDATE and RX_SID_BAD, Q 0 for RX_SID_BAD, mode indication `mode`),
// frame type 15 for RX_ONSET and RX_NO_DATA. 0 on success; -1 for a mode
// outside MR475..MR122 where one is needed, or an unknown frame type.
int zq_amrnb_storage_pack(Mode mode, const int16_t *serial, RXFrameType frame_type, uint8_t *frame);
