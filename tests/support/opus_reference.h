// Opus frames decoded by libopus directly, as the expected output of the
// modules that decode Opus.
#pragma once

#include <cstdint>
#include <vector>

namespace zqtest {

// The frames decoded in order by one libopus decoder at rate and channels (1
// or 2), folded to mono; each frame is expected to decode.
std::vector<int16_t> opus_decode_mono(const std::vector<std::vector<uint8_t>> &frames, int rate, int channels);

} // namespace zqtest
