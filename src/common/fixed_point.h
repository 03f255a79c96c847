// Fixed-point helpers shared by every integer stage: the saturating narrowing
// to int16 and the rounding right shift that returns a product to its format.
#pragma once

#include <cstdint>

// Clamps to [-32768, 32767].
constexpr int16_t zq_sat16(int64_t v)
{
    if (v > INT16_MAX) return INT16_MAX;
    if (v < INT16_MIN) return INT16_MIN;
    return static_cast<int16_t>(v);
}

// Drops `shift` fraction bits, rounding to nearest with halves up: adds half
// of the dropped step and shifts right arithmetically.
constexpr int32_t zq_round_shift(int32_t v, int shift) { return (v + (1 << (shift - 1))) >> shift; }
