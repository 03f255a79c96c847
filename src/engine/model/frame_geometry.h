// Frame geometry: how the engine cuts 16 kHz PCM into the rows the model's
// network takes.
#pragma once

#include <cstdint>

constexpr int32_t ZQ_FRAME_LENGTH = 512; // samples per engine frame (32 ms)
constexpr int32_t ZQ_HOP_LENGTH = 256;   // samples per hop; two hops per frame
constexpr int32_t ZQ_NUM_MEL_BANDS = 40; // features per hop
constexpr int32_t ZQ_FEATURE_WIDTH = 2 * ZQ_NUM_MEL_BANDS; // features per frame
