// AAC streams for tests: access units of a tone made with fdk-aac's encoder,
// and an MP4 file that carries them.
#pragma once

#include <vector>

#include "support/mp4_files.h"

namespace zqtest {

struct Encoded {
    Bytes asc;                // the encoder's AudioSpecificConfig
    std::vector<Bytes> units; // raw access units (no transport)
};

// `frames` access units of a tone in audio object type `aot` (2 AAC-LC,
// 5 HE-AAC) at the given rate, channel count (6: 5.1) and bit rate.
Encoded encode_aac(int aot, int rate, int channels, int frames, int bitrate);

// One "mp4a" sound track holding the units, 1024 ticks of `rate` each.
Mp4FileSpec aac_file(const Encoded &e, int rate, int channels);

} // namespace zqtest
