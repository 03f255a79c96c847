/*
 * Turns per-frame speaker labels into timed segments; zq_segments_count and zq_segments_build
 * share one run rule, so the count sizes the build's output.
 */
#include "engine/segments/segments.h"

#include <cmath>

float zq_frame_time(int32_t frame)
{
    // 512 samples per frame at 16 kHz: frame 3 gives 1536 samples, 0.096 s.
    const float samples = static_cast<float>(512 * frame);
    const float seconds = samples / 16000.0f;
    const float millis = std::round(seconds * 1000.0f);
    return millis / 1000.0f;
}

int32_t zq_segments_count(const int32_t *labels, int32_t num_frames)
{
    if (num_frames < 1) return 0;
    int32_t count = labels[0] != 0 ? 1 : 0;
    for (int32_t k = 1; k < num_frames; ++k)
        if (labels[k] != labels[k - 1] && labels[k] != 0) ++count;
    return count;
}

void zq_segments_build(const int32_t *labels, int32_t num_frames, zq_segment_t *segments)
{
    int32_t out = 0;
    int32_t k = 0;
    while (k < num_frames) {
        const int32_t label = labels[k];
        int32_t end = k;
        while (end + 1 < num_frames && labels[end + 1] == label) ++end;
        if (label != 0) {
            segments[out].start_time = zq_frame_time(k);
            // end_time is the start of the run's last frame, so a one-frame run has equal start
            // and end.
            segments[out].end_time = zq_frame_time(end);
            segments[out].speaker_label = label;
            ++out;
        }
        k = end + 1;
    }
}
