// Sample tables: sample sizes (stsz, stz2), sample-to-chunk runs and chunk
// offsets (stco, co64), and the bound on sizes without a table.
#include <gtest/gtest.h>

#include <functional>

#include "audio/formats/mp4/mp4_moov.h"
#include "support/alloc_walk.h"
#include "support/box_writer.h"
#include "support/mp4_boxes.h"

using zqtest::BoxWriter;
using zqtest::Build;
using zqtest::EsdsSpec;
using zqtest::esds;
using zqtest::hdlr;
using zqtest::mdia_moov;
using zqtest::mp4a_moov;
using zqtest::sample_entry;
using zqtest::track_moov;
using Moov = zqtest::ParsedMoov;

namespace {

TEST(Mp4Moov, SampleSizes)
{
    // One ParsedMoov is parsed again and again; each test reads the tables of the latest parse.
    Moov m;
    // A nonzero sample_size of 1000 with count 3 and no table still fills entry_size with three
    // copies.
    ASSERT_EQ(m.parse(track_moov("soun", [](BoxWriter &w) { w.begin_full("stsz", 0, 0).u32(1000).u32(3).end(); })),
              ZQ_STATUS_SUCCESS);
    zq_mp4_stsz_t *stsz = m.stbl()->stsz;
    EXPECT_EQ(stsz->sample_size, 1000u);
    ASSERT_EQ(stsz->sample_count, 3u);
    EXPECT_EQ(std::vector<uint32_t>(stsz->entry_size, stsz->entry_size + 3), (std::vector<uint32_t>{1000, 1000, 1000}));

    // Size 0 means one 32-bit size per sample follows; 0x10000 checks that values above 16 bits
    // survive.
    ASSERT_EQ(m.parse(track_moov("soun",
                                 [](BoxWriter &w) { w.begin_full("stsz", 0, 0).u32(0).u32(2).u32(7).u32(0x10000).end(); })),
              ZQ_STATUS_SUCCESS);
    stsz = m.stbl()->stsz;
    EXPECT_EQ(std::vector<uint32_t>(stsz->entry_size, stsz->entry_size + 2), (std::vector<uint32_t>{7, 0x10000}));

    // field_size is in bits; table holds the packed entries exactly as they appear in the box.
    struct Compact {
        uint8_t field_size;
        uint32_t count;
        std::vector<uint8_t> table;
        std::vector<uint32_t> sizes;
    };
    const Compact compact[] = {
        {4, 3, {0x12, 0x30}, {1, 2, 3}},
        {4, 4, {0xF0, 0x0E}, {15, 0, 0, 14}},
        {8, 3, {0xFF, 0x01, 0x80}, {255, 1, 128}},
        {16, 2, {0xFF, 0xFE, 0x00, 0x01}, {65534, 1}},
        {12, 0, {}, {}},
    };
    for (const Compact &c : compact) {
        SCOPED_TRACE(static_cast<int>(c.field_size));
        ASSERT_EQ(m.parse(track_moov("soun",
                                     [&](BoxWriter &w) {
                                         // The stz2 body is three reserved bytes, one field-size
                                         // byte, a 32-bit count and then the packed table.
                                         w.begin_full("stz2", 0, 0).zeros(3).u8(c.field_size).u32(c.count).bytes(c.table).end();
                                     })),
                  ZQ_STATUS_SUCCESS);
        stsz = m.stbl()->stsz;
        // A compact table fills the same stsz slot, tagged by header type, and always has
        // sample_size 0.
        EXPECT_STREQ(stsz->header->type, "stz2");
        EXPECT_EQ(stsz->sample_size, 0u);
        ASSERT_EQ(stsz->sample_count, c.count);
        EXPECT_EQ(std::vector<uint32_t>(stsz->entry_size, stsz->entry_size + c.count), c.sizes);
    }
    // Field size 12 with two entries is refused, even though three bytes would hold them.
    EXPECT_EQ(m.parse(track_moov("soun",
                                 [](BoxWriter &w) { w.begin_full("stz2", 0, 0).zeros(3).u8(12).u32(2).zeros(3).end(); })),
              ZQ_STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(m.parse(track_moov("soun",
                                 [](BoxWriter &w) { w.begin_full("stz2", 0, 0).zeros(3).u8(4).u32(5).zeros(2).end(); })),
              ZQ_STATUS_INVALID_ARGUMENT)
        << "five 4-bit entries need three bytes";

    // stz2 then stsz: the later replaces the earlier.
    ASSERT_EQ(m.parse(track_moov("soun",
                                 [](BoxWriter &w) {
                                     // Whichever size box comes last replaces the earlier one.
                                     w.begin_full("stz2", 0, 0).zeros(3).u8(8).u32(1).u8(9).end();
                                     w.begin_full("stsz", 0, 0).u32(5).u32(2).end();
                                 })),
              ZQ_STATUS_SUCCESS);
    EXPECT_STREQ(m.stbl()->stsz->header->type, "stsz");
    EXPECT_EQ(m.stbl()->stsz->sample_count, 2u);
}

TEST(Mp4Moov, ChunkOffsetsAndSampleToChunk)
{
    Moov m;
    ASSERT_EQ(m.parse(track_moov("soun",
                                 [](BoxWriter &w) {
                                     // Two stsc runs: from chunk 1, 4 samples per chunk; from
                                     // chunk 3, 2 per chunk; both use description 1.
                                     w.begin_full("stsc", 0, 0).u32(2).u32(1).u32(4).u32(1).u32(3).u32(2).u32(1).end();
                                     w.begin_full("stco", 0, 0).u32(2).u32(0xFFFFFFFFu).u32(8).end();
                                 })),
              ZQ_STATUS_SUCCESS);
    const zq_mp4_stsc_t *stsc = m.stbl()->stsc;
    ASSERT_EQ(stsc->entry_count, 2u);
    EXPECT_EQ(stsc->first_chunk[1], 3u);
    EXPECT_EQ(stsc->samples_per_chunk[0], 4u);
    EXPECT_EQ(stsc->sample_description_index[1], 1u);
    const zq_mp4_stco_t *stco = m.stbl()->stco;
    ASSERT_EQ(stco->entry_count, 2u);
    // The 32-bit offset is read unsigned into the 64-bit field, so 0xFFFFFFFF stays 4294967295 and
    // does not turn negative.
    EXPECT_EQ(stco->chunk_offset[0], 4294967295ull);

    ASSERT_EQ(m.parse(track_moov("soun",
                                 [](BoxWriter &w) {
                                     w.begin_full("stco", 0, 0).u32(1).u32(8).end();
                                     // co64 replaces stco in the same slot and keeps an offset
                                     // above 32 bits.
                                     w.begin_full("co64", 0, 0).u32(1).u64(0x1'2345'6789ull).end();
                                 })),
              ZQ_STATUS_SUCCESS);
    stco = m.stbl()->stco;
    EXPECT_STREQ(stco->header->type, "co64");
    EXPECT_EQ(stco->chunk_offset[0], 0x1'2345'6789ull);

    ASSERT_EQ(m.parse(track_moov("soun",
                                 [](BoxWriter &w) {
                                     w.begin_full("stsc", 0, 0).u32(0).end();
                                     w.begin_full("stco", 0, 0).u32(0).end();
                                     w.begin_full("stsz", 0, 0).u32(0).u32(0).end();
                                 })),
              ZQ_STATUS_SUCCESS);
    EXPECT_EQ(m.stbl()->stsc->entry_count, 0u);
    // Even an empty stsc gets a non-null array, so readers need no null check.
    EXPECT_NE(m.stbl()->stsc->first_chunk, nullptr);
    EXPECT_EQ(m.stbl()->stco->entry_count, 0u);
    EXPECT_EQ(m.stbl()->stsz->sample_count, 0u);
}

TEST(Mp4Moov, UniformSampleCountAtTheLimit)
{
    Moov m;
    // 2^24 uniform samples (16777216) are accepted and expanded into a full entry_size array.
    ASSERT_EQ(m.parse(track_moov("soun", [](BoxWriter &w) { w.begin_full("stsz", 0, 0).u32(32).u32(1u << 24).end(); })),
              ZQ_STATUS_SUCCESS);
    EXPECT_EQ(m.stbl()->stsz->sample_count, 1u << 24);
    EXPECT_EQ(m.stbl()->stsz->entry_size[(1u << 24) - 1], 32u);
}

TEST(Mp4Moov, UniformSampleCountsBoundedOverTracks)
{
    // Builds a moov of two sound tracks whose stsz each declare `each` samples of 32 bytes.
    const auto two_tracks = [](uint32_t each) {
        BoxWriter w;
        w.begin("moov");
        for (int i = 0; i < 2; ++i) {
            w.begin("trak").begin("mdia");
            hdlr(w, "soun");
            w.begin("minf").begin("stbl").begin_full("stsz", 0, 0).u32(32).u32(each).end().end().end();
            w.end().end();
        }
        w.end();
        return w.data();
    };
    Moov m;
    // The bound applies to the total over tracks: 2 × (2^23 + 1) = 2^24 + 2 fails, while 2 × 2^23
    // = 2^24 passes.
    EXPECT_EQ(m.parse(two_tracks((1u << 23) + 1)), ZQ_STATUS_INVALID_ARGUMENT);
    ASSERT_EQ(m.parse(two_tracks(1u << 23)), ZQ_STATUS_SUCCESS);
    EXPECT_EQ(m.tree->trak_count, 2);
}

} // namespace
