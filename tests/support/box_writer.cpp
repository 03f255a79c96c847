/*
 * Builds ISO-BMFF byte streams for tests and walks them back. BoxWriter appends big-endian values
 * to a single buffer. Each begin call pushes the box's start offset onto a stack and writes a
 * placeholder size. end pops that record and patches the size from the bytes written since, so
 * boxes close innermost first. top_level_boxes reads sizes at the top level only, and
 * cut_top_level_box uses it to copy one box out of a file.
 */
#include "support/box_writer.h"

#include <cstring>
#include <stdexcept>

namespace zqtest {

BoxWriter &BoxWriter::u8(uint8_t v)
{
    bytes_.push_back(v);
    return *this;
}

// Wider integers are written as two narrower halves, high half first, which gives big-endian
// order: u32(0x01020304) writes 01 02 03 04.
BoxWriter &BoxWriter::u16(uint16_t v) { return u8(static_cast<uint8_t>(v >> 8)).u8(static_cast<uint8_t>(v)); }

BoxWriter &BoxWriter::u24(uint32_t v) { return u8(static_cast<uint8_t>(v >> 16)).u16(static_cast<uint16_t>(v)); }

BoxWriter &BoxWriter::u32(uint32_t v) { return u16(static_cast<uint16_t>(v >> 16)).u16(static_cast<uint16_t>(v)); }

BoxWriter &BoxWriter::u64(uint64_t v) { return u32(static_cast<uint32_t>(v >> 32)).u32(static_cast<uint32_t>(v)); }

BoxWriter &BoxWriter::bytes(std::initializer_list<uint8_t> values)
{
    bytes_.insert(bytes_.end(), values.begin(), values.end());
    return *this;
}

BoxWriter &BoxWriter::bytes(const std::vector<uint8_t> &values)
{
    bytes_.insert(bytes_.end(), values.begin(), values.end());
    return *this;
}

BoxWriter &BoxWriter::fourcc(const char *code)
{
    // Codes of any other length are refused, so a type field is always exactly four bytes.
    if (std::strlen(code) != 4) throw std::invalid_argument("four-character code expected");
    bytes_.insert(bytes_.end(), code, code + 4);
    return *this;
}

BoxWriter &BoxWriter::zeros(size_t n)
{
    bytes_.insert(bytes_.end(), n, 0);
    return *this;
}

BoxWriter &BoxWriter::begin(const char *type)
{
    // Records where the size field starts before writing it, so end() knows the offset to patch.
    open_.push_back({bytes_.size(), false});
    return u32(0).fourcc(type);
}

BoxWriter &BoxWriter::begin_full(const char *type, uint8_t version, uint32_t flags)
{
    return begin(type).u8(version).u24(flags);
}

BoxWriter &BoxWriter::begin_large(const char *type)
{
    open_.push_back({bytes_.size(), true});
    // A size of 1 announces a 64-bit size; the eight zero bytes after the type are the slot that
    // end() fills.
    return u32(1).fourcc(type).u64(0);
}

BoxWriter &BoxWriter::end()
{
    if (open_.empty()) throw std::logic_error("no open box");
    const Open box = open_.back();
    open_.pop_back();
    // The size counts the header too, from the size field to the current end, so begin("free")
    // followed at once by end() gives 8.
    const uint64_t size = bytes_.size() - box.start;
    if (box.large) {
        // The 64-bit size starts 8 bytes into the box, after the 32-bit 1 and the type.
        for (int i = 0; i < 8; ++i) bytes_[box.start + 8 + i] = static_cast<uint8_t>(size >> (56 - 8 * i));
    } else {
        // A plain box larger than 32 bits is refused rather than given a truncated size.
        if (size > UINT32_MAX) throw std::length_error("box too large for a 32-bit size");
        for (int i = 0; i < 4; ++i) bytes_[box.start + i] = static_cast<uint8_t>(size >> (24 - 8 * i));
    }
    return *this;
}

BoxWriter &BoxWriter::end_unsized()
{
    if (open_.empty()) throw std::logic_error("no open box");
    // Drops the record without touching any bytes, so the size field keeps what begin wrote.
    open_.pop_back();
    return *this;
}

std::vector<TopLevelBox> top_level_boxes(const std::vector<uint8_t> &file)
{
    std::vector<TopLevelBox> boxes;
    uint64_t offset = 0;
    // Reads n bytes at offset `at` as one big-endian number.
    auto be = [&](uint64_t at, int n) {
        uint64_t v = 0;
        for (int i = 0; i < n; ++i) v = (v << 8) | file[at + i];
        return v;
    };
    // A box is read only when a full 8-byte header fits in the remaining bytes.
    while (offset + 8 <= file.size()) {
        uint64_t size = be(offset, 4);
        // Size 1 means a 64-bit size follows the type; it is read only if the 16-byte header fits.
        if (size == 1 && offset + 16 <= file.size()) size = be(offset + 8, 8);
        // Size 0 means the box runs to the end of the file.
        if (size == 0) size = file.size() - offset;
        // A size below 8 ends the walk, which also stops an endless loop on a zero step. This
        // includes a size of 1 whose 64-bit field is cut off.
        if (size < 8) break;
        boxes.push_back({std::string(file.begin() + offset + 4, file.begin() + offset + 8), offset, size});
        offset += size;
    }
    return boxes;
}

std::vector<uint8_t> cut_top_level_box(const std::vector<uint8_t> &file, const char *type, int index)
{
    for (const TopLevelBox &box : top_level_boxes(file)) {
        // index-- counts down only over boxes of the requested type, so index 0 picks the first
        // match.
        if (box.type != type || index-- > 0) continue;
        // A box whose stated size runs past the end of the file gives an empty result, not a
        // partial copy.
        if (box.offset + box.size > file.size()) return {};
        return std::vector<uint8_t>(file.begin() + box.offset, file.begin() + box.offset + box.size);
    }
    return {};
}

} // namespace zqtest
