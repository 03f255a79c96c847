// Segment building: one segment per maximal run of equal non-zero labels.
#pragma once

#include <cstdint>

#include "zq_quelda.h"

// Start of frame k in seconds, rounded to the millisecond.
float zq_frame_time(int32_t frame);

// Number of maximal runs of equal non-zero labels.
int32_t zq_segments_count(const int32_t *labels, int32_t num_frames);

// Writes one segment per run into `segments`, which holds
// zq_segments_count() records.
void zq_segments_build(const int32_t *labels, int32_t num_frames, zq_segment_t *segments);
