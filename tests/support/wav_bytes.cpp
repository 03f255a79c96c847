/*
 * Builds WAVE files byte by byte in little-endian order, from a spec and raw sample bytes, and
 * reads the data chunk of a WAVE file back. The put_ helpers write the header fields, and get_u32
 * lets read_wav_data walk the chunk list.
 */
#include "support/wav_bytes.h"

#include <algorithm>
#include <cstring>

#include "support/temp_file.h"

namespace zqtest {

namespace {
// Low byte first: 0x1234 is written as 34 12.
void put_u16(std::vector<uint8_t> &out, uint32_t v)
{
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
void put_u32(std::vector<uint8_t> &out, uint32_t v)
{
    put_u16(out, v & 0xFFFF);
    put_u16(out, v >> 16);
}
void put_tag(std::vector<uint8_t> &out, const char *tag)
{
    // Exactly four characters are written, with no terminating NUL.
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(tag[i]));
}
uint32_t get_u32(const std::vector<uint8_t> &b, size_t at)
{
    // The top byte is widened to uint32 before its shift by 24, so the shift cannot overflow int.
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}
} // namespace

std::vector<uint8_t> make_wav(const WavSpec &spec, const std::vector<uint8_t> &data, int64_t declared_data_size)
{
    // A negative value means the real size; any other value is written as given, so 1000 can be
    // declared over 10 bytes of data.
    const uint32_t data_size = declared_data_size < 0 ? static_cast<uint32_t>(data.size())
                                                      : static_cast<uint32_t>(declared_data_size);
    // For example, 2 channels of 16 bits give a block_align of 4.
    const uint16_t block_align = static_cast<uint16_t>(spec.channels * (spec.bits / 8));
    std::vector<uint8_t> out;
    put_tag(out, "RIFF");
    // 4 ("WAVE") + 24 (fmt chunk) + 8 (data header) = 36 bytes before the data.
    put_u32(out, 36 + data_size);
    put_tag(out, "WAVE");
    put_tag(out, "fmt ");
    put_u32(out, 16);
    put_u16(out, spec.format_tag);
    put_u16(out, spec.channels);
    put_u32(out, spec.sample_rate);
    // Byte rate: 16000 Hz × a block_align of 2 = 32000.
    put_u32(out, spec.sample_rate * block_align);
    put_u16(out, block_align);
    put_u16(out, spec.bits);
    put_tag(out, "data");
    put_u32(out, data_size);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

std::vector<uint8_t> pcm16_bytes(const std::vector<int16_t> &samples)
{
    std::vector<uint8_t> out;
    // The cast keeps the two's-complement bits, so −1 becomes FF FF.
    for (int16_t s : samples) put_u16(out, static_cast<uint16_t>(s));
    return out;
}

std::vector<uint8_t> float32_bytes(const std::vector<float> &samples)
{
    std::vector<uint8_t> out;
    for (float s : samples) {
        uint32_t bits;
        // memcpy copies the float's bit pattern, which put_u32 then writes.
        std::memcpy(&bits, &s, 4);
        put_u32(out, bits);
    }
    return out;
}

std::vector<uint8_t> float64_bytes(const std::vector<double> &samples)
{
    std::vector<uint8_t> out;
    for (double s : samples) {
        uint64_t bits;
        std::memcpy(&bits, &s, 8);
        // The low word goes first, so the eight bytes come out in little-endian order.
        put_u32(out, static_cast<uint32_t>(bits));
        put_u32(out, static_cast<uint32_t>(bits >> 32));
    }
    return out;
}

std::vector<uint8_t> read_wav_data(const std::string &path)
{
    const std::vector<uint8_t> b = read_file(path);
    // Only the RIFF tag is checked; bytes 8 to 11 are skipped unread.
    if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) != 0) return {};
    size_t at = 12;
    while (at + 8 <= b.size()) {
        const uint32_t size = get_u32(b, at + 4);
        if (std::memcmp(&b[at], "data", 4) == 0) {
            // A data chunk that claims more than the file holds is cut at the end of the file.
            const size_t end = std::min(b.size(), at + 8 + static_cast<size_t>(size));
            return std::vector<uint8_t>(b.begin() + static_cast<std::ptrdiff_t>(at + 8),
                                        b.begin() + static_cast<std::ptrdiff_t>(end));
        }
        // Chunks are padded to an even size: a chunk of size 3 advances at by 8 + 3 + 1 = 12.
        at += 8 + size + (size & 1);
    }
    return {};
}

std::vector<int16_t> read_wav_pcm16(const std::string &path)
{
    const std::vector<uint8_t> b = read_wav_data(path);
    std::vector<int16_t> samples;
    // Each pair of bytes forms one sample, low byte first; a trailing odd byte is dropped.
    for (size_t i = 0; i + 1 < b.size(); i += 2) samples.push_back(static_cast<int16_t>(b[i] | (b[i + 1] << 8)));
    return samples;
}

} // namespace zqtest
