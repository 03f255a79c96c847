// Segment building from frame labels, and the frame-time rounding.
#include <gtest/gtest.h>

#include <vector>

#include "engine/segments/segments.h"

namespace {

// One table row: a name for SCOPED_TRACE, the speaker label of each frame, and the segments those
// labels should produce.
struct SegmentCase {
    const char *name;
    std::vector<int32_t> labels;
    std::vector<zq_segment_t> expected;
};

// Counts the segments first so the vector has the right size before zq_segments_build writes into
// it; both calls get the same labels and length.
std::vector<zq_segment_t> build(const std::vector<int32_t> &labels)
{
    const int32_t n = static_cast<int32_t>(labels.size());
    std::vector<zq_segment_t> segments(static_cast<size_t>(zq_segments_count(labels.data(), n)));
    zq_segments_build(labels.data(), n, segments.data());
    return segments;
}

TEST(Segments, RunsOfEqualNonZeroLabels)
{
    // The expectations say that a run of equal non-zero labels becomes one segment, that label 0
    // ends a run and gives no segment, and that a segment's times are the frame times of its first
    // and last frame. For example, "A A B" gives frames 0–1 as label 1 (0.0–0.032) and frame 2 as
    // label 2 (0.064–0.064). In "0 0 A A B 0 B", the two B runs stay separate.
    const std::vector<SegmentCase> cases = {
        {"one frame labelled", {3}, {{0.0f, 0.0f, 3}}},
        {"one frame silent", {0}, {}},
        {"A A B", {1, 1, 2}, {{0.0f, 0.032f, 1}, {0.064f, 0.064f, 2}}},
        {"0 0 A A B 0 B", {0, 0, 1, 1, 2, 0, 2}, {{0.064f, 0.096f, 1}, {0.128f, 0.128f, 2}, {0.192f, 0.192f, 2}}},
        {"all silent", {0, 0, 0, 0}, {}},
        {"A 0 B", {1, 0, 2}, {{0.0f, 0.0f, 1}, {0.064f, 0.064f, 2}}},
        {"same speaker twice", {2, 2, 1, 2}, {{0.0f, 0.032f, 2}, {0.064f, 0.064f, 1}, {0.096f, 0.096f, 2}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = build(c.labels);
        // ASSERT ends this case before the loop could index past the shorter vector.
        ASSERT_EQ(got.size(), c.expected.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].start_time, c.expected[i].start_time) << "segment " << i;
            EXPECT_EQ(got[i].end_time, c.expected[i].end_time) << "segment " << i;
            EXPECT_EQ(got[i].speaker_label, c.expected[i].speaker_label) << "segment " << i;
        }
    }
}

// Frame n is n × 0.032 s rounded to the millisecond, so exact float equality holds, for example
// 1875 × 0.032 = 60.0. For 4194303 frames the result is 134217.696 s, but floats near 2^17 are
// 1/64 apart, so it lands on 134217.703125.
TEST(Segments, FrameTimesRoundToTheMillisecond)
{
    EXPECT_EQ(zq_frame_time(0), 0.0f);
    EXPECT_EQ(zq_frame_time(1), 0.032f);
    EXPECT_EQ(zq_frame_time(2), 0.064f);
    EXPECT_EQ(zq_frame_time(3), 0.096f);
    EXPECT_EQ(zq_frame_time(1875), 60.0f);
    // 4194303 frames is the most a 32-bit sample count can hold.
    EXPECT_EQ(zq_frame_time(4194303), 134217.703125f);
}

} // namespace
