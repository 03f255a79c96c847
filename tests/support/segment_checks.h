// Comparing segment lists in tests.
#pragma once

#include <vector>

#include "zq_quelda.h"

namespace zqtest {

// Expects the two lists to be equal, field by field and bit for bit.
void expect_same_segments(const std::vector<zq_segment_t> &a, const std::vector<zq_segment_t> &b);

} // namespace zqtest
