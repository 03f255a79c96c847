/*
 * Compares two lists of diarization segments field by field and reports the index of each
 * mismatch.
 */
#include "support/segment_checks.h"

#include <gtest/gtest.h>

namespace zqtest {

void expect_same_segments(const std::vector<zq_segment_t> &a, const std::vector<zq_segment_t> &b)
{
    // ASSERT leaves the function when the sizes differ, so the loop below never reads past either
    // list.
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].start_time, b[i].start_time) << "segment " << i;
        EXPECT_EQ(a[i].end_time, b[i].end_time) << "segment " << i;
        EXPECT_EQ(a[i].speaker_label, b[i].speaker_label) << "segment " << i;
    }
}

} // namespace zqtest
