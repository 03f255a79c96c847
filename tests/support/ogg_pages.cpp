/*
 * Reads, builds and edits Ogg data for tests. Reading feeds a whole file to one libogg sync state
 * and routes each page by serial number to its own stream state. Building goes the other way for a
 * single stream. The page editors find pages by parsing header lengths directly, change bytes in
 * place and have libogg recompute the CRC. The Opus helpers build the identification and comment
 * headers and encode a test tone with libopus.
 */
#include "support/ogg_pages.h"

#include <ogg/ogg.h>
#include <opus.h>

#include <cmath>
#include <map>
#include <stdexcept>

#include "support/temp_file.h"

namespace zqtest {

std::vector<OggPacketData> ogg_read_packets(const std::vector<uint8_t> &file)
{
    std::vector<OggPacketData> packets;
    ogg_sync_state sync;
    ogg_sync_init(&sync);
    // The whole file goes in at once, so a single pageout loop sees every page.
    char *buffer = ogg_sync_buffer(&sync, static_cast<long>(file.size()));
    std::copy(file.begin(), file.end(), buffer);
    ogg_sync_wrote(&sync, static_cast<long>(file.size()));
    std::map<uint32_t, ogg_stream_state> streams;
    ogg_page page;
    int result;
    while ((result = ogg_sync_pageout(&sync, &page)) != 0) {
        // A negative result means bytes were skipped to regain sync, so pageout is simply tried
        // again.
        if (result < 0) continue;
        const auto serial = static_cast<uint32_t>(ogg_page_serialno(&page));
        // The first page with a new serial creates and initialises that stream's state.
        auto [it, fresh] = streams.try_emplace(serial);
        if (fresh) ogg_stream_init(&it->second, static_cast<int>(serial));
        ogg_stream_pagein(&it->second, &page);
        ogg_packet packet;
        while ((result = ogg_stream_packetout(&it->second, &packet)) != 0) {
            // A negative result marks a gap in the stream and yields no packet, so extraction
            // carries on.
            if (result < 0) continue;
            OggPacketData data;
            data.bytes.assign(packet.packet, packet.packet + packet.bytes);
            data.granule = packet.granulepos;
            data.eos = packet.e_o_s != 0;
            data.serial = serial;
            packets.push_back(std::move(data));
        }
    }
    for (auto &[serial, stream] : streams) ogg_stream_clear(&stream);
    ogg_sync_clear(&sync);
    return packets;
}

std::vector<OggPacketData> ogg_read_packets(const std::string &path) { return ogg_read_packets(read_file(path)); }

namespace {

void append_pages(ogg_stream_state &stream, std::vector<uint8_t> &out)
{
    ogg_page page;
    while (ogg_stream_flush(&stream, &page) != 0) {
        out.insert(out.end(), page.header, page.header + page.header_len);
        out.insert(out.end(), page.body, page.body + page.body_len);
    }
}

} // namespace

std::vector<uint8_t> ogg_stream_bytes(uint32_t serial, const std::vector<OggPacketData> &packets,
                                      int packets_per_page)
{
    std::vector<uint8_t> out;
    ogg_stream_state stream;
    ogg_stream_init(&stream, static_cast<int>(serial));
    for (size_t i = 0; i < packets.size(); ++i) {
        ogg_packet packet{};
        packet.packet = const_cast<unsigned char *>(packets[i].bytes.data());
        packet.bytes = static_cast<long>(packets[i].bytes.size());
        packet.b_o_s = i == 0;
        packet.e_o_s = i + 1 == packets.size();
        packet.granulepos = packets[i].granule;
        packet.packetno = static_cast<ogg_int64_t>(i);
        ogg_stream_packetin(&stream, &packet);
        // Flushing right after the first packet gives it a page of its own. After that a page is
        // flushed at each multiple of packets_per_page. With 2, the pages hold packet 0, then
        // packets 1 and 2, then packets 3 and 4.
        if (i == 0 || i % static_cast<size_t>(packets_per_page) == 0) append_pages(stream, out);
    }
    // This final flush writes out whatever packets remain.
    append_pages(stream, out);
    ogg_stream_clear(&stream);
    return out;
}

std::vector<uint8_t> ogg_stream_bytes(uint32_t serial, const std::vector<std::vector<uint8_t>> &packets,
                                      int packets_per_page)
{
    std::vector<OggPacketData> data(packets.size());
    for (size_t i = 0; i < packets.size(); ++i) {
        data[i].bytes = packets[i];
        // Granule positions are just the packet indices 0, 1, 2 and so on.
        data[i].granule = static_cast<int64_t>(i);
    }
    return ogg_stream_bytes(serial, data, packets_per_page);
}

std::vector<OggPageSpan> ogg_page_spans(const std::vector<uint8_t> &file)
{
    std::vector<OggPageSpan> spans;
    size_t offset = 0;
    // A header is 27 bytes, with byte 26 giving the segment count. One lacing value per segment
    // follows, and their sum is the body length. A truncated header, segment table or body ends
    // the scan.
    while (offset + 27 <= file.size()) {
        const size_t segments = file[offset + 26];
        size_t length = 27 + segments;
        if (offset + length > file.size()) break;
        for (size_t i = 0; i < segments; ++i) length += file[offset + 27 + i];
        if (offset + length > file.size()) break;
        spans.push_back({offset, length});
        offset += length;
    }
    return spans;
}

namespace {

template <typename Edit>
void patch_page(std::vector<uint8_t> &file, size_t index, Edit edit)
{
    const auto spans = ogg_page_spans(file);
    if (index >= spans.size()) throw std::out_of_range("no such page");
    uint8_t *start = file.data() + spans[index].offset;
    edit(start);
    // Read after the edit. None of the editors here change byte 26, so the span found before the
    // edit still fits.
    const long header_len = 27 + start[26];
    ogg_page page{start, header_len, start + header_len, static_cast<long>(spans[index].length) - header_len};
    // The checksum is recomputed over the edited header and body, so readers accept the page.
    ogg_page_checksum_set(&page);
}

} // namespace

void ogg_set_page_flags(std::vector<uint8_t> &file, size_t page, uint8_t flags)
{
    patch_page(file, page, [flags](uint8_t *start) { start[5] = flags; });
}

void ogg_set_page_serial(std::vector<uint8_t> &file, size_t page, uint32_t serial)
{
    patch_page(file, page, [serial](uint8_t *start) {
        // Bytes 14 to 17 hold the serial number, low byte first.
        for (int i = 0; i < 4; ++i) start[14 + i] = static_cast<uint8_t>(serial >> (8 * i));
    });
}

void ogg_set_body_byte(std::vector<uint8_t> &file, size_t page, size_t offset, uint8_t value)
{
    // The body starts after the 27-byte header and the segment table.
    patch_page(file, page, [offset, value](uint8_t *start) { start[27 + start[26] + offset] = value; });
}

std::vector<uint8_t> concat(const std::vector<std::vector<uint8_t>> &parts)
{
    std::vector<uint8_t> out;
    for (const auto &part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

std::vector<uint8_t> opus_head(int channels, uint32_t input_rate, uint16_t pre_skip)
{
    std::vector<uint8_t> head = {'O', 'p', 'u', 's', 'H', 'e', 'a', 'd', 1, static_cast<uint8_t>(channels)};
    head.push_back(static_cast<uint8_t>(pre_skip));
    head.push_back(static_cast<uint8_t>(pre_skip >> 8));
    for (int i = 0; i < 4; ++i) head.push_back(static_cast<uint8_t>(input_rate >> (8 * i)));
    head.insert(head.end(), {0, 0, 0}); // output gain 0, mapping family 0
    return head;
}

std::vector<uint8_t> opus_tags()
{
    // Vendor string "test", no comments.
    return {'O', 'p', 'u', 's', 'T', 'a', 'g', 's', 4, 0, 0, 0, 't', 'e', 's', 't', 0, 0, 0, 0};
}

std::vector<std::vector<uint8_t>> opus_tone_packets(int rate, int channels, int count, double frame_ms)
{
    int error = 0;
    OpusEncoder *encoder = opus_encoder_create(rate, channels, OPUS_APPLICATION_AUDIO, &error);
    if (!encoder) throw std::runtime_error("opus_encoder_create failed");
    // Samples per channel per packet: 48000 Hz at 20 ms gives 960.
    const int frame = static_cast<int>(rate * frame_ms / 1000);
    std::vector<int16_t> pcm(static_cast<size_t>(frame * channels));
    std::vector<std::vector<uint8_t>> packets;
    long t = 0;
    for (int p = 0; p < count; ++p) {
        // t keeps counting across packets, so the tone stays continuous. Channel 0 gets 440 Hz and
        // channel 1 gets 550 Hz, both at amplitude 8000.
        for (int i = 0; i < frame; ++i, ++t)
            for (int c = 0; c < channels; ++c)
                pcm[static_cast<size_t>(i * channels + c)] =
                    static_cast<int16_t>(8000 * std::sin(2 * M_PI * (440.0 + 110 * c) * t / rate));
        std::vector<uint8_t> packet(4000);
        const int n = opus_encode(encoder, pcm.data(), frame, packet.data(), static_cast<opus_int32>(packet.size()));
        if (n < 0) throw std::runtime_error("opus_encode failed");
        packet.resize(static_cast<size_t>(n));
        packets.push_back(std::move(packet));
    }
    opus_encoder_destroy(encoder);
    return packets;
}

std::vector<int16_t> fold_stereo(const std::vector<int16_t> &interleaved)
{
    std::vector<int16_t> mono(interleaved.size() / 2);
    // Each pair is summed as int, so 32767 + 32767 does not wrap and halves back to 32767. -3 and
    // 0 give -1.
    for (size_t i = 0; i < mono.size(); ++i)
        mono[i] = static_cast<int16_t>((interleaved[2 * i] + interleaved[2 * i + 1]) / 2);
    return mono;
}

} // namespace zqtest
