// Builds small WebM files for tests: an EBML header, one Segment with a
// Tracks element and Clusters of SimpleBlocks (or BlockGroups), optionally
// Xiph-laced.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zqtest {

struct WebmTrack {
    uint64_t number = 1;
    uint64_t type = 2; // 1 video, 2 audio
    std::string codec_id = "A_OPUS";
    std::vector<uint8_t> codec_private;
    double rate = 48000.0; // written when type is 2
    uint64_t channels = 1;
};

struct WebmBlock {
    uint64_t track = 1;
    std::vector<std::vector<uint8_t>> frames; // more than one: Xiph lacing
    bool in_group = false;                    // a BlockGroup's Block instead of a SimpleBlock
};

// One EBML element: id bytes (as written), then an 8-byte size, then body.
std::vector<uint8_t> ebml_element(uint32_t id, const std::vector<uint8_t> &body);

// The whole file; one Cluster holds every block. `doc_type` is the EBML
// DocType.
std::vector<uint8_t> webm_file(const std::vector<WebmTrack> &tracks, const std::vector<WebmBlock> &blocks,
                               const std::string &doc_type = "webm");

// Vorbis codec private data: the header count less one, the Xiph-laced
// lengths of all but the last header, then the headers.
std::vector<uint8_t> xiph_lace(const std::vector<std::vector<uint8_t>> &headers);

} // namespace zqtest
