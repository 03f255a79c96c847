// Differential check of the two ways a whole file is decoded: stated lengths
// read once (with the counted decode as the fallback) against counted lengths
// alone. Both must give the same status, failure stage, samples and log text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "audio/audio_source.h"

namespace zqtest {

struct DecodedFile {
    zq_status_t status = ZQ_STATUS_SUCCESS;
    zq_audio_decode_stage_t stage = ZQ_AUDIO_DECODE_DONE;
    std::vector<int16_t> samples;
    std::string log; // what the decode wrote to standard output
};

// Decodes the file with zq_audio_decode_file, starting with `first`.
DecodedFile decode_file(const std::string &path, zq_length_mode_t first);

// Expects the stated and the counted decode of the file to agree exactly.
void expect_same_decode(const std::string &path);

} // namespace zqtest
