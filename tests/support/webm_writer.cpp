/*
 * Serialises small WebM files for the container tests. ebml_element wraps a body under an id with
 * a fixed 8-byte size. webm_file nests these elements into the header, a Segment of track entries
 * and one Cluster holding every block. block_body lays out each block's track, timecode, flags and
 * Xiph lace sizes.
 */
#include "support/webm_writer.h"

#include <cstring>

namespace zqtest {
namespace {

using Bytes = std::vector<uint8_t>;

void append(Bytes &out, const Bytes &more) { out.insert(out.end(), more.begin(), more.end()); }

// Leading zero bytes are dropped, so 0x4286 becomes two bytes and 0x1A45DFA3 four; EBML ids carry
// their own length marker, so they are written as given.
Bytes id_bytes(uint32_t id)
{
    Bytes out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const auto byte = static_cast<uint8_t>(id >> shift);
        if (byte != 0 || !out.empty()) out.push_back(byte);
    }
    return out;
}

// Always eight big-endian bytes, even for small values such as 1.
Bytes uint_body(uint64_t value)
{
    Bytes out;
    for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(value >> shift));
    return out;
}

// Written as the 8-byte big-endian IEEE bit pattern.
Bytes float_body(double value)
{
    uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof(bits));
    return uint_body(bits);
}

Bytes text(const std::string &s) { return Bytes(s.begin(), s.end()); }

Bytes block_body(const WebmBlock &block, bool simple)
{
    // 0x80 marks a one-byte size field for the track number, so this fits only small track
    // numbers; larger ones would spill into the marker bit.
    Bytes body{static_cast<uint8_t>(0x80 | block.track)}; // one-byte track number
    body.push_back(0);
    body.push_back(0); // timecode
    const bool laced = block.frames.size() > 1;
    // 0x80 sets the keyframe flag, used for SimpleBlocks only; 0x02 selects Xiph lacing.
    body.push_back(static_cast<uint8_t>((simple ? 0x80 : 0) | (laced ? 0x02 : 0)));
    if (laced) {
        // The frame count less one.
        body.push_back(static_cast<uint8_t>(block.frames.size() - 1));
        for (size_t i = 0; i + 1 < block.frames.size(); ++i) {
            size_t n = block.frames[i].size();
            // Each size except the last is written as a run of 255s plus the remainder (600
            // becomes 255, 255, 90); the last frame takes whatever bytes are left.
            for (; n >= 255; n -= 255) body.push_back(255);
            body.push_back(static_cast<uint8_t>(n));
        }
    }
    for (const auto &frame : block.frames) append(body, frame);
    return body;
}

} // namespace

Bytes ebml_element(uint32_t id, const Bytes &body)
{
    Bytes out = id_bytes(id);
    // 0x01 marks an 8-byte size field, whose 7 remaining bytes follow.
    out.push_back(0x01); // 8-byte size
    for (int shift = 48; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(body.size() >> shift));
    append(out, body);
    return out;
}

Bytes webm_file(const std::vector<WebmTrack> &tracks, const std::vector<WebmBlock> &blocks,
                const std::string &doc_type)
{
    Bytes header;
    append(header, ebml_element(0x4286, uint_body(1)));
    append(header, ebml_element(0x4282, text(doc_type)));
    append(header, ebml_element(0x4287, uint_body(4)));
    append(header, ebml_element(0x4285, uint_body(2)));
    // The four fields above are wrapped into the file's leading header element.
    Bytes file = ebml_element(0x1A45DFA3, header);

    Bytes entries;
    for (const auto &track : tracks) {
        Bytes entry;
        append(entry, ebml_element(0xD7, uint_body(track.number)));
        // The track number is written under two ids.
        append(entry, ebml_element(0x73C5, uint_body(track.number)));
        append(entry, ebml_element(0x83, uint_body(track.type)));
        append(entry, ebml_element(0x86, text(track.codec_id)));
        if (!track.codec_private.empty()) append(entry, ebml_element(0x63A2, track.codec_private));
        // Only audio tracks (type 2) get the nested element holding rate and channels.
        if (track.type == 2) {
            Bytes audio;
            append(audio, ebml_element(0xB5, float_body(track.rate)));
            append(audio, ebml_element(0x9F, uint_body(track.channels)));
            append(entry, ebml_element(0xE1, audio));
        }
        append(entries, ebml_element(0xAE, entry));
    }
    // The Cluster opens with a zero-valued element before its blocks.
    Bytes cluster = ebml_element(0xE7, uint_body(0));
    for (const auto &block : blocks) {
        if (block.in_group) {
            // A grouped block nests one element inside another and is built without the keyframe
            // flag.
            append(cluster, ebml_element(0xA0, ebml_element(0xA1, block_body(block, false))));
        } else {
            append(cluster, ebml_element(0xA3, block_body(block, true)));
        }
    }
    Bytes segment = ebml_element(0x1654AE6B, entries);
    append(segment, ebml_element(0x1F43B675, cluster));
    append(file, ebml_element(0x18538067, segment));
    return file;
}

Bytes xiph_lace(const std::vector<Bytes> &headers)
{
    // The count less one, as in block lacing; the lengths of all headers but the last follow.
    Bytes out{static_cast<uint8_t>(headers.size() - 1)};
    for (size_t i = 0; i + 1 < headers.size(); ++i) {
        size_t n = headers[i].size();
        for (; n >= 255; n -= 255) out.push_back(255);
        out.push_back(static_cast<uint8_t>(n));
    }
    for (const auto &h : headers) append(out, h);
    return out;
}

} // namespace zqtest
