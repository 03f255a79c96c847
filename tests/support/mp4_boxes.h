// Builders of movie-box pieces for the box-parser tests, and an owner of a
// parsed moov tree.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "audio/formats/mp4/mp4_moov.h"
#include "support/box_writer.h"

namespace zqtest {

using Build = std::function<void(BoxWriter &)>;

// Owns a parsed tree for the length of a test. parse() checks that a failing
// parse hands nothing out.
struct ParsedMoov {
    zq_mp4_moov_t *tree = nullptr;
    ParsedMoov() = default;
    ParsedMoov(const ParsedMoov &) = delete;
    ParsedMoov &operator=(const ParsedMoov &) = delete;
    ~ParsedMoov() { zq_mp4_moov_delete(tree); }
    zq_status_t parse(const std::vector<uint8_t> &bytes);
    // The stbl of a track, or null when any box on the way is absent.
    zq_mp4_stbl_t *stbl(int track = 0) const;
    // The first sample entry of the first track, or null.
    const zq_mp4_sample_entry_t *first_entry() const;
};

// An hdlr box with the given handler type and name.
void hdlr(BoxWriter &w, const char *handler, const char *name = "Handler");

// moov > trak > mdia > (hdlr of `handler`, minf > stbl > stbl_children).
std::vector<uint8_t> track_moov(const char *handler, const Build &stbl_children);

// moov > trak > mdia > mdia_children.
std::vector<uint8_t> mdia_moov(const Build &mdia_children);

// An audio sample entry with the given channel count and 16.16 rate field,
// then its children.
void sample_entry(BoxWriter &w, const char *format, uint16_t channels, uint32_t rate_field,
                  const Build &children = {});

// An esds holding ES, DecoderConfig and DecoderSpecificInfo descriptors. The
// size bytes of each descriptor are given as written.
struct EsdsSpec {
    uint8_t es_tag = 3;
    std::vector<uint8_t> es_size = {0x19};
    uint8_t es_flags = 0; // 0x80 adds dependsOn_ES_ID, 0x40 a URL, 0x20 OCR_ES_Id
    uint8_t config_tag = 4;
    std::vector<uint8_t> config_size = {0x11};
    uint8_t info_tag = 5;
    std::vector<uint8_t> info_size = {0x02};
    std::vector<uint8_t> info = {0x14, 0x08};
    bool sl_config = true;
};
void esds(BoxWriter &w, const EsdsSpec &spec);

// A "soun" track whose stsd holds one 2-channel 44100 Hz mp4a entry with that esds.
std::vector<uint8_t> mp4a_moov(const EsdsSpec &spec);

} // namespace zqtest
