/*
 * Runs zq_audio_decode_file starting with a chosen length mode, keeping its status, failure stage,
 * samples and printed text. expect_same_decode runs it once with stated lengths first and once
 * with counted lengths, then compares every field. Printed text is part of the comparison, so any
 * difference in the log counts as a mismatch.
 */
#include "support/decode_paths.h"

#include <gtest/gtest.h>

#include "common/alloc.h"
#include "support/capture_stdout.h"

namespace zqtest {

DecodedFile decode_file(const std::string &path, zq_length_mode_t first)
{
    DecodedFile result;
    result.log = capture_stdout([&] {
        int16_t *pcm = nullptr;
        int32_t count = 0;
        result.status = zq_audio_decode_file(path.c_str(), first, &pcm, &count, &result.stage);
        if (pcm) result.samples.assign(pcm, pcm + count);
        // The sample buffer is released inside the capture, before the decode result is returned.
        zq_mem_free(pcm);
    });
    return result;
}

void expect_same_decode(const std::string &path)
{
    SCOPED_TRACE(path);
    const DecodedFile stated = decode_file(path, ZQ_LENGTH_STATED);
    const DecodedFile counted = decode_file(path, ZQ_LENGTH_COUNTED);
    EXPECT_EQ(stated.status, counted.status);
    EXPECT_EQ(stated.stage, counted.stage);
    EXPECT_EQ(stated.log, counted.log);
    // Checking the sizes first stops a length mismatch before the contents are compared. The plain
    // vector equality avoids printing every sample when they differ.
    ASSERT_EQ(stated.samples.size(), counted.samples.size());
    EXPECT_TRUE(stated.samples == counted.samples) << "samples differ";
}

} // namespace zqtest
