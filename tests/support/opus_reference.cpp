/*
 * Decodes Opus frames with libopus itself so that tests have expected output to compare the Opus
 * modules against. One decoder runs over all the frames in order, and each frame's interleaved
 * output is folded to mono before it is appended.
 */
#include "support/opus_reference.h"

#include <gtest/gtest.h>
#include <opus.h>

#include "support/ogg_pages.h"

namespace zqtest {

std::vector<int16_t> opus_decode_mono(const std::vector<std::vector<uint8_t>> &frames, int rate, int channels)
{
    int error = 0;
    OpusDecoder *decoder = opus_decoder_create(rate, channels, &error);
    std::vector<int16_t> mono;
    // The buffer holds 5760 samples for each of two channels, which covers the frame_size passed
    // to opus_decode for mono and stereo alike.
    std::vector<int16_t> buffer(2 * 5760);
    for (const auto &f : frames) {
        const int n = opus_decode(decoder, f.data(), static_cast<opus_int32>(f.size()), buffer.data(), 5760, 0);
        EXPECT_GT(n, 0);
        // opus_decode returns samples per channel, so a stereo frame of n = 960 fills 1920
        // interleaved values.
        const std::vector<int16_t> frame(buffer.begin(), buffer.begin() + n * channels);
        const std::vector<int16_t> folded = channels == 2 ? fold_stereo(frame) : frame;
        mono.insert(mono.end(), folded.begin(), folded.end());
    }
    opus_decoder_destroy(decoder);
    return mono;
}

} // namespace zqtest
