// Ogg files for tests: the packets of a file taken out with libogg, logical
// streams built from packets, pages patched in place with their checksum
// set again, and Opus identification headers and packets made with libopus.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zqtest {

struct OggPacketData {
    std::vector<uint8_t> bytes;
    int64_t granule = -1;
    bool eos = false;
    uint32_t serial = 0; // set when read from a file
};

// Every packet of every logical stream in file order, as libogg gives them
// (one stream state per serial number; pages with a bad checksum are
// dropped).
std::vector<OggPacketData> ogg_read_packets(const std::vector<uint8_t> &file);
std::vector<OggPacketData> ogg_read_packets(const std::string &path);

// One logical stream: the packets in order, a page flushed after every
// `packets_per_page` packets (the first page, flagged beginning-of-stream by
// libogg, always holds the first packet alone). The last packet ends the
// stream.
std::vector<uint8_t> ogg_stream_bytes(uint32_t serial, const std::vector<OggPacketData> &packets,
                                      int packets_per_page = 1);
// The same for packets given as plain bytes.
std::vector<uint8_t> ogg_stream_bytes(uint32_t serial, const std::vector<std::vector<uint8_t>> &packets,
                                      int packets_per_page = 1);

// Where each page of a file starts and how long it is.
struct OggPageSpan {
    size_t offset;
    size_t length;
};
std::vector<OggPageSpan> ogg_page_spans(const std::vector<uint8_t> &file);

// Page header fields rewritten in place, checksum set again.
void ogg_set_page_flags(std::vector<uint8_t> &file, size_t page, uint8_t flags);
void ogg_set_page_serial(std::vector<uint8_t> &file, size_t page, uint32_t serial);
// One byte of a page's body rewritten, checksum set again.
void ogg_set_body_byte(std::vector<uint8_t> &file, size_t page, size_t offset, uint8_t value);

std::vector<uint8_t> concat(const std::vector<std::vector<uint8_t>> &parts);

// OpusHead of RFC 7845 (mapping family 0), 19 bytes.
std::vector<uint8_t> opus_head(int channels, uint32_t input_rate, uint16_t pre_skip = 312);
std::vector<uint8_t> opus_tags();
// `count` Opus packets of `frame_ms` each (2.5 to 60) encoding a tone at
// `rate` with `channels`.
std::vector<std::vector<uint8_t>> opus_tone_packets(int rate, int channels, int count, double frame_ms = 20);

// Mono fold of interleaved stereo: each pair's sum halved with truncation
// toward zero.
std::vector<int16_t> fold_stereo(const std::vector<int16_t> &interleaved);

} // namespace zqtest
