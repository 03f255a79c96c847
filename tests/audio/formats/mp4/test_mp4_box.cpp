// Box headers, the ftyp box and the MP4 brand sniff.
#include <gtest/gtest.h>

#include <cstdio>

#include "audio/formats/mp4/mp4_box.h"
#include "common/alloc.h"
#include "support/alloc_walk.h"
#include "support/box_writer.h"
#include "support/temp_file.h"

using zqtest::BoxWriter;

namespace {

// One row for both parsers: the plain header and the full box, which adds 4 bytes of version and
// flags to the header size.
struct HeaderCase {
    const char *name;
    std::vector<uint8_t> bytes;
    uint64_t avail; // 0: the byte count
    zq_status_t plain_status;
    uint64_t size;
    uint32_t plain_header_size;
    zq_status_t full_status;
};

// Writes a 32-bit size and type "abcd", plus a 64-bit largesize when size is 1, then zero-pads to
// total. No padding is added when the header is already longer than total, so total 12 with size 1
// still gives 16 bytes.
std::vector<uint8_t> header_bytes(uint32_t size, uint64_t largesize, size_t total)
{
    BoxWriter w;
    w.u32(size).fourcc("abcd");
    if (size == 1) w.u64(largesize);
    w.zeros(total > w.size() ? total - w.size() : 0);
    return w.data();
}

// An 8-byte box parses as a plain header but not as a full box, which needs 12 bytes; size 0 takes
// all available bytes (30); a size below 8 or above the available bytes is refused.
TEST(Mp4BoxHeader, BoundsTable)
{
    const HeaderCase cases[] = {
        {"eight byte box", header_bytes(8, 0, 8), 0, ZQ_STATUS_SUCCESS, 8, 8, ZQ_STATUS_INVALID_ARGUMENT},
        {"twelve byte box", header_bytes(12, 0, 12), 0, ZQ_STATUS_SUCCESS, 12, 8, ZQ_STATUS_SUCCESS},
        {"largesize 40", header_bytes(1, 40, 40), 0, ZQ_STATUS_SUCCESS, 40, 16, ZQ_STATUS_SUCCESS},
        {"largesize 8 below its header", header_bytes(1, 8, 16), 0, ZQ_STATUS_INVALID_ARGUMENT, 0, 0,
         ZQ_STATUS_INVALID_ARGUMENT},
        {"largesize 16 too small for a full box", header_bytes(1, 16, 16), 0, ZQ_STATUS_SUCCESS, 16, 16,
         ZQ_STATUS_INVALID_ARGUMENT},
        {"largesize header cut", header_bytes(1, 40, 12), 0, ZQ_STATUS_INVALID_ARGUMENT, 0, 0,
         ZQ_STATUS_INVALID_ARGUMENT},
        {"size 0 takes all bytes", header_bytes(0, 0, 30), 0, ZQ_STATUS_SUCCESS, 30, 8, ZQ_STATUS_SUCCESS},
        {"size below header", header_bytes(4, 0, 8), 0, ZQ_STATUS_INVALID_ARGUMENT, 0, 0, ZQ_STATUS_INVALID_ARGUMENT},
        {"size beyond avail", header_bytes(100, 0, 50), 0, ZQ_STATUS_INVALID_ARGUMENT, 0, 0,
         ZQ_STATUS_INVALID_ARGUMENT},
        {"fewer than 8 bytes", header_bytes(8, 0, 8), 7, ZQ_STATUS_INVALID_ARGUMENT, 0, 0, ZQ_STATUS_INVALID_ARGUMENT},
        {"box shorter than avail", header_bytes(20, 0, 64), 0, ZQ_STATUS_SUCCESS, 20, 8, ZQ_STATUS_SUCCESS},
    };
    for (const HeaderCase &c : cases) {
        SCOPED_TRACE(c.name);
        // An avail of 0 in a row means the byte count of the case.
        const uint64_t avail = c.avail ? c.avail : c.bytes.size();
        // Seeded with a non-null value so that a failing parse is seen to write null.
        zq_mp4_plain_header_t *plain = reinterpret_cast<zq_mp4_plain_header_t *>(1);
        ASSERT_EQ(zq_mp4_parse_plain_header(c.bytes.data(), avail, &plain), c.plain_status);
        if (c.plain_status == ZQ_STATUS_SUCCESS) {
            EXPECT_EQ(plain->size, c.size);
            EXPECT_EQ(plain->header_size, c.plain_header_size);
            EXPECT_STREQ(plain->type, "abcd");
        } else {
            EXPECT_EQ(plain, nullptr);
        }
        zq_mem_free(plain);

        zq_mp4_box_header_t *full = reinterpret_cast<zq_mp4_box_header_t *>(1);
        ASSERT_EQ(zq_mp4_parse_box_header(c.bytes.data(), avail, &full), c.full_status);
        if (c.full_status == ZQ_STATUS_SUCCESS) {
            EXPECT_EQ(full->size, c.size);
            EXPECT_EQ(full->header_size, c.plain_header_size + 4);
        } else {
            EXPECT_EQ(full, nullptr);
        }
        zq_mem_free(full);
    }
}

// begin_large writes a 16-byte header with largesize; version 1 and the 24-bit flags 0x000201
// follow big-endian, so the header size is 16+4=20 and the box size is 20 plus 20 zeros, 40.
TEST(Mp4BoxHeader, VersionAndFlags)
{
    BoxWriter w;
    w.begin_large("mdhd").bytes({0x01, 0x00, 0x02, 0x01}).zeros(20).end();
    zq_mp4_box_header_t *full = nullptr;
    ASSERT_EQ(zq_mp4_parse_box_header(w.data().data(), w.size(), &full), ZQ_STATUS_SUCCESS);
    EXPECT_EQ(full->version, 1);
    EXPECT_EQ(full->flags, 0x000201u);
    EXPECT_EQ(full->header_size, 20u);
    EXPECT_EQ(full->size, 40u);
    zq_mem_free(full);
}

// Under the injected allocation failure, both parsers must report out of memory and leave their
// output null.
TEST(Mp4BoxHeader, AllocationFailure)
{
    const std::vector<uint8_t> bytes = header_bytes(12, 0, 12);
    zq_mp4_plain_header_t *plain = nullptr;
    zq_mp4_box_header_t *full = nullptr;
    zq_mem_fail_at(1);
    EXPECT_EQ(zq_mp4_parse_plain_header(bytes.data(), bytes.size(), &plain), ZQ_STATUS_OUT_OF_MEMORY);
    EXPECT_EQ(zq_mp4_parse_box_header(bytes.data(), bytes.size(), &full), ZQ_STATUS_OUT_OF_MEMORY);
    zq_mem_fail_at(0);
    EXPECT_EQ(plain, nullptr);
    EXPECT_EQ(full, nullptr);
}

// Layout: free (8+4=12 bytes) at 0, a large mdat (16+8=24) at 12, a size-0 skip header at 36, then
// at 44 a header with only three type bytes, which must fail as an I/O error.
TEST(Mp4BoxHeader, ReadFromFile)
{
    BoxWriter w;
    w.begin("free").zeros(4).end();
    w.begin_large("mdat").zeros(8).end();
    w.u32(0).fourcc("skip");
    w.u32(20).bytes({'m', 'o', 'o'}); // header cut short
    zqtest::TempFile temp(w.data());
    FILE *file = std::fopen(temp.path().c_str(), "rb");
    ASSERT_NE(file, nullptr);
    uint64_t size = 0;
    // Four type characters plus the terminator.
    char type[5];

    ASSERT_EQ(zq_mp4_read_box_header(file, &size, type), ZQ_STATUS_SUCCESS);
    EXPECT_EQ(size, 12u);
    EXPECT_STREQ(type, "free");
    EXPECT_EQ(std::ftell(file), 0) << "the position returns to the box's first byte";

    ASSERT_EQ(std::fseek(file, 12, SEEK_SET), 0);
    ASSERT_EQ(zq_mp4_read_box_header(file, &size, type), ZQ_STATUS_SUCCESS);
    EXPECT_EQ(size, 24u);
    EXPECT_STREQ(type, "mdat");
    EXPECT_EQ(std::ftell(file), 12);

    ASSERT_EQ(std::fseek(file, 36, SEEK_SET), 0);
    ASSERT_EQ(zq_mp4_read_box_header(file, &size, type), ZQ_STATUS_SUCCESS);
    EXPECT_EQ(size, 0u) << "a size field of 0 is handed back as it is";
    EXPECT_STREQ(type, "skip");

    ASSERT_EQ(std::fseek(file, 44, SEEK_SET), 0);
    EXPECT_EQ(zq_mp4_read_box_header(file, &size, type), ZQ_STATUS_IO_ERROR);
    std::fclose(file);
}

// Builds an ftyp with a major brand, minor version 0x200, the compatible brands and extra zero
// bytes: 16 bytes plus 4 per brand plus extra.
std::vector<uint8_t> ftyp_bytes(const char *major, std::initializer_list<const char *> compatible, size_t extra = 0)
{
    BoxWriter w;
    w.begin("ftyp").fourcc(major).u32(0x200);
    for (const char *brand : compatible) w.fourcc(brand);
    w.zeros(extra).end();
    return w.data();
}

// The brand count is the payload after the major brand and minor version divided by 4, rounded
// down: (26-16)/4 = 2.
TEST(Mp4Ftyp, CompatibleBrandCount)
{
    struct Case {
        std::vector<uint8_t> bytes;
        int32_t count;
    };
    const Case cases[] = {
        {ftyp_bytes("isom", {"mp41", "mp42"}), 2},      // 24 bytes
        {ftyp_bytes("isom", {"mp41", "mp42"}, 2), 2},   // 26 bytes: the partial brand is ignored
        {ftyp_bytes("isom", {}), 0},                    // 16 bytes
    };
    for (const Case &c : cases) {
        zq_mp4_ftyp_t *ftyp = nullptr;
        ASSERT_EQ(zq_mp4_parse_ftyp(c.bytes.data(), c.bytes.size(), &ftyp), ZQ_STATUS_SUCCESS);
        EXPECT_STREQ(ftyp->major_brand, "isom");
        EXPECT_EQ(ftyp->minor_version, 0x200u);
        ASSERT_EQ(ftyp->compatible_count, c.count);
        if (c.count == 2) {
            EXPECT_STREQ(ftyp->compatible_brands[0], "mp41");
            EXPECT_STREQ(ftyp->compatible_brands[1], "mp42");
        }
        zq_mp4_ftyp_delete(ftyp);
    }
}

// A 12-byte ftyp has no minor version, and a box of another type is refused even with a valid
// layout; both refusals must write null.
TEST(Mp4Ftyp, Refusals)
{
    BoxWriter short_box;
    short_box.begin("ftyp").fourcc("isom").end(); // 12 bytes
    BoxWriter other;
    other.begin("free").fourcc("isom").u32(0).end();
    for (const auto *bytes : {&short_box.data(), &other.data()}) {
        zq_mp4_ftyp_t *ftyp = reinterpret_cast<zq_mp4_ftyp_t *>(1);
        EXPECT_EQ(zq_mp4_parse_ftyp(bytes->data(), bytes->size(), &ftyp), ZQ_STATUS_INVALID_ARGUMENT);
        EXPECT_EQ(ftyp, nullptr);
    }
    const std::vector<uint8_t> good = ftyp_bytes("isom", {"mp41"});
    const int64_t allocations = zqtest::expect_allocation_failures_handled([&] {
        zq_mp4_ftyp_t *ftyp = nullptr;
        const zq_status_t status = zq_mp4_parse_ftyp(good.data(), good.size(), &ftyp);
        if (status != ZQ_STATUS_SUCCESS) {
            EXPECT_EQ(ftyp, nullptr);
        }
        zq_mp4_ftyp_delete(ftyp);
        return status;
    });
    // The allocation walk must see exactly three allocation points.
    EXPECT_EQ(allocations, 3); // record, header, brand list
    // Deleting null must be accepted.
    zq_mp4_ftyp_delete(nullptr);
}

// The match is exact on four characters: upper case, three-character and empty brands are refused.
TEST(Mp4Brand, SevenBrandsCaseSensitive)
{
    for (const char *brand : {"3gp4", "3gp5", "3gp6", "iso2", "isom", "mp41", "mp42"})
        EXPECT_TRUE(zq_mp4_brand_supported(brand)) << brand;
    for (const char *brand : {"ISOM", "M4A ", "iso5", "3gp7", "qt  ", "mp4", ""})
        EXPECT_FALSE(zq_mp4_brand_supported(brand)) << brand;
}

// The file is written with a .mp4 extension and sniffed by path.
bool sniff_bytes(const std::vector<uint8_t> &bytes)
{
    zqtest::TempFile temp(bytes, ".mp4");
    return zq_mp4_sniff(temp.path().c_str());
}

// Appends a 24-byte mdat so that the ftyp is not the whole file.
std::vector<uint8_t> then_mdat(std::vector<uint8_t> bytes)
{
    BoxWriter w;
    w.bytes(bytes).begin("mdat").zeros(16).end();
    return w.data();
}

TEST(Mp4Sniff, Brands)
{
    // A supported compatible brand is enough even when the major brand is not.
    EXPECT_TRUE(sniff_bytes(then_mdat(ftyp_bytes("M4A ", {"abcd", "mp42"}))));
    EXPECT_FALSE(sniff_bytes(then_mdat(ftyp_bytes("M4A ", {"abcd", "qt  "}))));
    EXPECT_FALSE(sniff_bytes(then_mdat(ftyp_bytes("ISOM", {"MP42"}))));
    EXPECT_TRUE(sniff_bytes(ftyp_bytes("3gp6", {}))) << "a 16-byte ftyp is judged on its major brand";
    EXPECT_FALSE(sniff_bytes(ftyp_bytes("abcd", {})));
}

// The first box must be an ftyp of at least 16 bytes, with a nonzero size and all its bytes
// present; 20 of 24 bytes is refused.
TEST(Mp4Sniff, NotAnFtypFirst)
{
    BoxWriter twelve;
    twelve.begin("ftyp").fourcc("isom").end();
    EXPECT_FALSE(sniff_bytes(twelve.data()));

    BoxWriter free_first;
    free_first.begin("free").end().bytes(ftyp_bytes("isom", {"mp42"}));
    EXPECT_FALSE(sniff_bytes(free_first.data()));

    BoxWriter size_zero;
    size_zero.u32(0).fourcc("ftyp").fourcc("isom").u32(0).fourcc("mp42");
    EXPECT_FALSE(sniff_bytes(size_zero.data()));

    std::vector<uint8_t> truncated = ftyp_bytes("isom", {"mp41", "mp42"});
    truncated.resize(20);
    EXPECT_FALSE(sniff_bytes(truncated));

    // An ftyp claiming 4 GB in a tiny file: refused without allocating for it.
    BoxWriter huge;
    huge.u32(0xFFFFFFF0u).fourcc("ftyp").fourcc("isom").u32(0);
    zq_mem_fail_at(0);
    EXPECT_FALSE(sniff_bytes(huge.data()));
    EXPECT_EQ(zq_mem_count(), 0);

    // Empty files, three-byte files and missing paths all sniff false.
    EXPECT_FALSE(sniff_bytes({}));
    EXPECT_FALSE(sniff_bytes({0, 0, 0}));
    EXPECT_FALSE(zq_mp4_sniff("/nonexistent/dir/file.mp4"));
}

TEST(Mp4Sniff, AllocationFailures)
{
    // Neither "abcd" nor "qt  " is supported, so without failures the sniff is false. A failed
    // ftyp record allocation, made after the type was checked, turns it true.
    const std::vector<uint8_t> bytes = ftyp_bytes("abcd", {"qt  "});
    zqtest::TempFile temp(bytes, ".mp4");
    zq_mem_fail_at(1, true); // the box buffer
    EXPECT_FALSE(zq_mp4_sniff(temp.path().c_str()));
    zq_mem_fail_at(2, true); // the ftyp record: the file does start with an ftyp
    EXPECT_TRUE(zq_mp4_sniff(temp.path().c_str()));
    zq_mem_fail_at(0);
    EXPECT_FALSE(zq_mp4_sniff(temp.path().c_str()));
}

// The fixtures include a 3GP file, accepted by its 3gp brand.
TEST(Mp4Sniff, Fixtures)
{
    for (const char *name : {"mp4_aac_16k_mono.m4a", "mp4_aac_44k_stereo.mp4", "mp4_aac_48k_frag.mp4",
                             "mp4_amr_8k.3gp"})
        EXPECT_TRUE(zq_mp4_sniff(zqtest::fixture_path(name).c_str())) << name;
}

} // namespace
