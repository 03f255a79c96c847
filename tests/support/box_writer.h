// Builds ISO-BMFF boxes byte by byte for tests: big-endian integers, raw
// bytes, and nested boxes whose size fields are patched when they close.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace zqtest {

class BoxWriter {
public:
    BoxWriter &u8(uint8_t v);
    BoxWriter &u16(uint16_t v);
    BoxWriter &u24(uint32_t v);
    BoxWriter &u32(uint32_t v);
    BoxWriter &u64(uint64_t v);
    BoxWriter &bytes(std::initializer_list<uint8_t> values);
    BoxWriter &bytes(const std::vector<uint8_t> &values);
    BoxWriter &fourcc(const char *code); // four characters, no NUL
    BoxWriter &zeros(size_t n);

    // Opens a box: a 32-bit size (patched by end()) and the type.
    BoxWriter &begin(const char *type);
    // Opens a full box: begin() plus the version byte and 24 bits of flags.
    BoxWriter &begin_full(const char *type, uint8_t version, uint32_t flags);
    // Opens a box written with size 1 and a 64-bit largesize (patched by end()).
    BoxWriter &begin_large(const char *type);
    // Closes the innermost open box, writing its size.
    BoxWriter &end();
    // Closes the innermost open box leaving its size field as written at begin
    // (0 for begin(); useful for size-0 boxes that run to their parent's end).
    BoxWriter &end_unsized();

    const std::vector<uint8_t> &data() const { return bytes_; }
    size_t size() const { return bytes_.size(); }

private:
    struct Open {
        size_t start;
        bool large;
    };
    std::vector<uint8_t> bytes_;
    std::vector<Open> open_;
};

// A top-level box found in a file's bytes by a plain walk over 32-bit and
// 64-bit sizes (tests use it to cut boxes out of fixtures).
struct TopLevelBox {
    std::string type;
    uint64_t offset;
    uint64_t size;
};
std::vector<TopLevelBox> top_level_boxes(const std::vector<uint8_t> &file);

// The bytes of the index-th top-level box of the given type; empty if none.
std::vector<uint8_t> cut_top_level_box(const std::vector<uint8_t> &file, const char *type, int index = 0);

} // namespace zqtest
