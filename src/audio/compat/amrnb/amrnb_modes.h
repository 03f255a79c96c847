// The speech modes, received frame types and frame sizes of the AMR-NB
// reference decoder interface, shared by the decoder and the storage format.
#pragma once

#include <cstdint>

// Speech modes (bit rates 4.75 to 12.2 kbit/s).
enum Mode { MR475 = 0, MR515, MR59, MR67, MR74, MR795, MR102, MR122, MRDTX };

// Received frame types.
enum RXFrameType {
    RX_SPEECH_GOOD = 0,
    RX_SPEECH_DEGRADED,
    RX_ONSET,
    RX_SPEECH_BAD,
    RX_SID_FIRST,
    RX_SID_UPDATE,
    RX_SID_BAD,
    RX_NO_DATA,
    RX_N_FRAMETYPES
};

// Output samples of one frame (20 ms at 8000 Hz).
constexpr int kAmrnbFrameSamples = 160;
// Serial words a frame may use: the bits of the largest mode.
constexpr int kAmrnbSerialWords = 244;
// Coded bits of a SID frame: the comfort-noise parameters before STI and
// the mode indication.
constexpr int kAmrnbSidBits = 35;
