// Where a frame decoder takes its coded data from. The container module that
// feeds a decoder is a frame reader (its record derives from this one) and
// fills in the three operations; the decoder sees nothing else of it.
#pragma once

#include <cstdint>

#include "zq_quelda.h"

struct zq_frame_reader_t {
    // The next whole sample (one access unit) into buffer, which holds
    // `capacity` bytes; *size receives its byte count.
    zq_status_t (*read_sample)(zq_frame_reader_t *reader, uint8_t *buffer, uint32_t capacity, uint32_t *size);
    // The next n bytes of the coded data, read as one stream across samples.
    zq_status_t (*read_bytes)(zq_frame_reader_t *reader, uint8_t *dst, int32_t n);
    // True when every sample has been taken.
    bool (*at_end)(const zq_frame_reader_t *reader);
};
