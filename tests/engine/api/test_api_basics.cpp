/*
 * Checks the entry points that work with no engine: the status names indexed by status value, with
 * null outside 0 to 7; the library version and fixed sample rate; and the free functions given
 * null.
 */
#include <gtest/gtest.h>

#include "zq_quelda.h"

TEST(ApiBasics, StatusNames)
{
    const char *expected[] = {"SUCCESS",        "OUT_OF_MEMORY", "IO_ERROR",      "INVALID_ARGUMENT",
                              "STOP_ITERATION", "KEY_ERROR",     "INVALID_STATE", "RUNTIME_ERROR"};
    for (int i = 0; i < 8; ++i) EXPECT_STREQ(zq_status_to_string(i), expected[i]);
    EXPECT_EQ(zq_status_to_string(8), nullptr);
    EXPECT_EQ(zq_status_to_string(-1), nullptr);
}

TEST(ApiBasics, VersionAndRateBeforeAnyEngine)
{
    EXPECT_STREQ(zq_quelda_version(), "1.0.0");
    EXPECT_EQ(zq_sample_rate(), 16000);
}

TEST(ApiBasics, FreeFunctionsIgnoreNull)
{
    zq_free(nullptr);
    zq_quelda_segments_delete(nullptr);
    zq_free_error_stack(nullptr);
}
