// Movie fragment records: mfhd, traf, tfhd and trun with their flags.
#include <gtest/gtest.h>

#include <functional>

#include "audio/formats/mp4/mp4_moof.h"
#include "support/alloc_walk.h"
#include "support/box_writer.h"
#include "support/temp_file.h"

using zqtest::BoxWriter;

namespace {

using Build = std::function<void(BoxWriter &)>;

// Same ownership pattern as the file walk. Each parse frees the previous tree and preloads a
// non-null value, and a failure must write nullptr.
struct Moof {
    zq_mp4_moof_t *tree = nullptr;
    ~Moof() { zq_mp4_moof_delete(tree); }
    zq_status_t parse(const std::vector<uint8_t> &bytes, int64_t position = 0)
    {
        zq_mp4_moof_delete(tree);
        tree = reinterpret_cast<zq_mp4_moof_t *>(1);
        const zq_status_t status = zq_mp4_parse_moof(bytes.data(), bytes.size(), position, &tree);
        if (status != ZQ_STATUS_SUCCESS) {
            EXPECT_EQ(tree, nullptr) << "nothing is handed out on failure";
            tree = nullptr;
        }
        return status;
    }
    // A missing tree or an out-of-range index gives nullptr, so tests can assert instead of
    // crashing.
    const zq_mp4_traf_t *traf(int i = 0) const { return tree && i < tree->traf_count ? tree->trafs[i] : nullptr; }
    // Runs are always taken from the first traf.
    const zq_mp4_trun_t *trun(int i = 0) const
    {
        const zq_mp4_traf_t *t = traf();
        return t && i < t->trun_count ? t->truns[i] : nullptr;
    }
};

// Wraps the given children in a moof with an mfhd of sequence 1 and a single traf.
std::vector<uint8_t> moof_with_traf(const Build &traf_children)
{
    BoxWriter w;
    w.begin("moof").begin_full("mfhd", 0, 0).u32(1).end().begin("traf");
    traf_children(w);
    w.end().end();
    return w.data();
}

TEST(Mp4Moof, HeaderOnlyAndEmpty)
{
    Moof m;
    BoxWriter w;
    w.begin("moof").begin_full("mfhd", 0, 0).u32(7).end().end();
    // The position is not read from the bytes; it is passed in and stored as given.
    ASSERT_EQ(m.parse(w.data(), 1234), ZQ_STATUS_SUCCESS);
    ASSERT_NE(m.tree->mfhd, nullptr);
    EXPECT_EQ(m.tree->mfhd->sequence_number, 7u);
    EXPECT_EQ(m.tree->traf_count, 0);
    EXPECT_EQ(m.tree->position, 1234);

    BoxWriter empty;
    empty.begin("moof").end();
    // 5 << 32 checks that the position is kept in 64 bits.
    ASSERT_EQ(m.parse(empty.data(), int64_t{5} << 32), ZQ_STATUS_SUCCESS);
    EXPECT_EQ(m.tree->mfhd, nullptr);
    EXPECT_EQ(m.tree->traf_count, 0);
    EXPECT_EQ(m.tree->position, int64_t{5} << 32);

    BoxWriter bare_traf;
    bare_traf.begin("moof").begin("traf").end().end();
    // A traf with no children is still kept, with no tfhd and no runs.
    ASSERT_EQ(m.parse(bare_traf.data()), ZQ_STATUS_SUCCESS);
    ASSERT_EQ(m.tree->traf_count, 1);
    EXPECT_EQ(m.traf()->tfhd, nullptr);
    EXPECT_EQ(m.traf()->trun_count, 0);
}

TEST(Mp4Moof, RepeatsAndSkippedChildren)
{
    BoxWriter w;
    // pssh here, and tfdt, sbgp and saio below, are skipped. The second mfhd replaces the first,
    // just as the later tfhd replaces the earlier one, while truns accumulate in order.
    w.begin("moof").begin_full("mfhd", 0, 0).u32(1).end().begin_full("pssh", 0, 0).zeros(20).end();
    w.begin_full("mfhd", 0, 0).u32(2).end();
    w.begin("traf");
    w.begin_full("tfhd", 0, 0).u32(1).end();
    w.begin_full("tfdt", 1, 0).u64(0).end().begin_full("sbgp", 0, 0).zeros(8).end();
    w.begin_full("tfhd", 0, 0).u32(2).end();
    w.begin_full("trun", 0, 0).u32(1).end().begin_full("saio", 0, 0).zeros(8).end();
    w.begin_full("trun", 0, 0).u32(2).end();
    w.end();
    // The empty second traf still counts, giving traf_count 2.
    w.begin("traf").end();
    w.end();
    Moof m;
    ASSERT_EQ(m.parse(w.data()), ZQ_STATUS_SUCCESS);
    EXPECT_EQ(m.tree->mfhd->sequence_number, 2u);
    ASSERT_EQ(m.tree->traf_count, 2);
    EXPECT_EQ(m.traf()->tfhd->track_ID, 2u);
    ASSERT_EQ(m.traf()->trun_count, 2);
    EXPECT_EQ(m.trun(0)->sample_count, 1u);
    EXPECT_EQ(m.trun(1)->sample_count, 2u);
}

TEST(Mp4Moof, TfhdOptionalFields)
{
    Moof m;
    ASSERT_EQ(m.parse(moof_with_traf([](BoxWriter &w) {
                  // Flags 0x11 select the 64-bit base_data_offset (0x01) and default_sample_size
                  // (0x10), read in that order after the track_ID.
                  w.begin_full("tfhd", 0, 0x000011).u32(3).u64(0x1'0000'0010ull).u32(417).end();
              })),
              ZQ_STATUS_SUCCESS);
    const zq_mp4_tfhd_t *tfhd = m.traf()->tfhd;
    EXPECT_EQ(tfhd->track_ID, 3u);
    EXPECT_EQ(tfhd->base_data_offset_present, 1);
    EXPECT_EQ(tfhd->base_data_offset, 0x1'0000'0010ull);
    EXPECT_EQ(tfhd->default_sample_size_present, 1);
    EXPECT_EQ(tfhd->default_sample_size, 417u);
    EXPECT_EQ(tfhd->sample_description_index_present, 0);
    EXPECT_EQ(tfhd->default_sample_duration_present, 0);

    ASSERT_EQ(m.parse(moof_with_traf([](BoxWriter &w) {
                  // Flags 0x01003B: 0x01 base offset, 0x02 description index, 0x08 duration, 0x10
                  // size, 0x20 flags, 0x010000 duration-is-empty. The optional fields follow the
                  // track_ID in bit order; duration-is-empty adds no field.
                  w.begin_full("tfhd", 0, 0x01003B).u32(1).u64(8).u32(2).u32(1024).u32(300).u32(0x02000000).end();
              })),
              ZQ_STATUS_SUCCESS);
    tfhd = m.traf()->tfhd;
    EXPECT_EQ(tfhd->sample_description_index, 2u);
    EXPECT_EQ(tfhd->default_sample_duration, 1024u);
    EXPECT_EQ(tfhd->default_sample_size, 300u);
    EXPECT_EQ(tfhd->default_sample_flags, 0x02000000u);
    EXPECT_EQ(tfhd->duration_is_empty, 1);

    // default-base-is-moof alone: only the track_ID, no flag recorded.
    ASSERT_EQ(m.parse(moof_with_traf([](BoxWriter &w) { w.begin_full("tfhd", 0, 0x020000).u32(9).end(); })),
              ZQ_STATUS_SUCCESS);
    tfhd = m.traf()->tfhd;
    EXPECT_EQ(tfhd->track_ID, 9u);
    EXPECT_EQ(tfhd->base_data_offset_present + tfhd->sample_description_index_present +
                  tfhd->default_sample_duration_present + tfhd->default_sample_size_present +
                  tfhd->default_sample_flags_present + tfhd->duration_is_empty,
              0);
    // The base offset stays 0 when it is absent.
    EXPECT_EQ(tfhd->base_data_offset, 0u);
}

TEST(Mp4Moof, TrunFlagsAndDataOffset)
{
    Moof m;
    ASSERT_EQ(m.parse(moof_with_traf([](BoxWriter &w) {
                  // Flags 0x301 give a data offset (0x01), then per-sample duration (0x100) and
                  // size (0x200). The offset bytes are read as a signed 32-bit value, -8.
                  w.begin_full("trun", 0, 0x000301).u32(2).bytes({0xFF, 0xFF, 0xFF, 0xF8});
                  w.u32(1024).u32(371).u32(1000).u32(402).end();
              })),
              ZQ_STATUS_SUCCESS);
    const zq_mp4_trun_t *trun = m.trun();
    ASSERT_NE(trun, nullptr);
    EXPECT_EQ(trun->data_offset_present, 1);
    EXPECT_EQ(trun->data_offset, -8);
    ASSERT_EQ(trun->sample_count, 2u);
    EXPECT_EQ(trun->sample_duration[0], 1024u);
    EXPECT_EQ(trun->sample_size[0], 371u);
    EXPECT_EQ(trun->sample_duration[1], 1000u);
    EXPECT_EQ(trun->sample_size[1], 402u);
    // Flags and composition offsets were absent, yet their arrays exist and hold zeros.
    EXPECT_EQ(trun->sample_flags[1], 0u);
    EXPECT_EQ(trun->sample_composition_time_offset[1], 0u);

    // Flags 0x04: only first_sample_flags follows the count, and the three samples carry no
    // per-sample fields.
    ASSERT_EQ(m.parse(moof_with_traf([](BoxWriter &w) { w.begin_full("trun", 0, 0x000004).u32(3).u32(0x02000000).end(); })),
              ZQ_STATUS_SUCCESS);
    trun = m.trun();
    EXPECT_EQ(trun->first_sample_flags_present, 1);
    EXPECT_EQ(trun->first_sample_flags, 0x02000000u);
    EXPECT_EQ(trun->data_offset_present, 0);
    ASSERT_EQ(trun->sample_count, 3u);
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(trun->sample_duration[i], 0u);
        EXPECT_EQ(trun->sample_size[i], 0u);
        EXPECT_EQ(trun->sample_flags[i], 0u);
        EXPECT_EQ(trun->sample_composition_time_offset[i], 0u);
    }

    // All four per-sample fields, in their fixed order.
    ASSERT_EQ(m.parse(moof_with_traf([](BoxWriter &w) {
                  // Version 1 with flags 0xF05: data offset, first sample flags, then per sample
                  // its duration, size, flags and composition offset.
                  w.begin_full("trun", 1, 0x000F05).u32(1).u32(16).u32(7);
                  w.u32(11).u32(22).u32(33).u32(0xFFFFFFFEu).end();
              })),
              ZQ_STATUS_SUCCESS);
    trun = m.trun();
    EXPECT_EQ(trun->data_offset, 16);
    EXPECT_EQ(trun->first_sample_flags, 7u);
    EXPECT_EQ(trun->sample_duration[0], 11u);
    EXPECT_EQ(trun->sample_size[0], 22u);
    EXPECT_EQ(trun->sample_flags[0], 33u);
    EXPECT_EQ(trun->sample_composition_time_offset[0], 0xFFFFFFFEu);

    // Zero samples with every per-sample flag set; the arrays are still allocated, so sample_size
    // is not null.
    ASSERT_EQ(m.parse(moof_with_traf([](BoxWriter &w) { w.begin_full("trun", 0, 0x000F00).u32(0).end(); })),
              ZQ_STATUS_SUCCESS);
    EXPECT_EQ(m.trun()->sample_count, 0u);
    EXPECT_NE(m.trun()->sample_size, nullptr);
}

TEST(Mp4Moof, Refusals)
{
    struct Case {
        const char *name;
        std::vector<uint8_t> moof;
    };
    const auto traf = [](const Build &b) { return moof_with_traf(b); };
    const auto moof_of = [](const Build &b) {
        BoxWriter w;
        w.begin("moof");
        b(w);
        w.end();
        return w.data();
    };
    // Each case falls short of what its flags or count demand, or sets a child size that does not
    // fit its parent. For example, flags 0x300 on 2 samples need 16 bytes and only 12 follow. The
    // two bare runs of 2^24 + 1 sit one above what BareRunAtTheLimit accepts.
    const Case cases[] = {
        {"mfhd without sequence number", moof_of([](BoxWriter &w) { w.begin_full("mfhd", 0, 0).zeros(3).end(); })},
        {"tfhd without track_ID", traf([](BoxWriter &w) { w.begin_full("tfhd", 0, 0).zeros(3).end(); })},
        {"tfhd base offset cut", traf([](BoxWriter &w) { w.begin_full("tfhd", 0, 0x01).u32(1).zeros(7).end(); })},
        {"tfhd default flags missing", traf([](BoxWriter &w) { w.begin_full("tfhd", 0, 0x38).u32(1).u32(1).u32(1).end(); })},
        {"trun without count", traf([](BoxWriter &w) { w.begin_full("trun", 0, 0).zeros(2).end(); })},
        {"trun data offset missing", traf([](BoxWriter &w) { w.begin_full("trun", 0, 0x01).u32(0).end(); })},
        {"trun first flags missing", traf([](BoxWriter &w) { w.begin_full("trun", 0, 0x05).u32(0).u32(0).end(); })},
        {"trun samples past box", traf([](BoxWriter &w) { w.begin_full("trun", 0, 0x300).u32(2).zeros(12).end(); })},
        {"trun 4 billion samples of 4 bytes", traf([](BoxWriter &w) { w.begin_full("trun", 0, 0x200).u32(0xFFFFFFFFu).zeros(8).end(); })},
        {"trun without fields, 2^24 + 1 samples", traf([](BoxWriter &w) { w.begin_full("trun", 0, 0x01).u32((1u << 24) + 1).u32(0).end(); })},
        {"trun without fields, 4 billion samples", traf([](BoxWriter &w) { w.begin_full("trun", 0, 0).u32(0xFFFFFFFFu).end(); })},
        {"child past the moof", moof_of([](BoxWriter &w) { w.u32(100).fourcc("traf"); })},
        {"child size below header", moof_of([](BoxWriter &w) { w.u32(4).fourcc("traf"); })},
        {"traf child past the traf", traf([](BoxWriter &w) { w.u32(64).fourcc("trun").zeros(8); })},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Moof m;
        EXPECT_EQ(m.parse(c.moof), ZQ_STATUS_INVALID_ARGUMENT);
    }

    BoxWriter moov;
    moov.begin("moov").end();
    Moof m;
    // A moov handed to the moof parser is refused by its type alone.
    EXPECT_EQ(m.parse(moov.data()), ZQ_STATUS_INVALID_ARGUMENT);
}

TEST(Mp4Moof, SubParsersCheckTheirType)
{
    BoxWriter w;
    // A full box of type free, of the wrong type for each sub-parser below.
    w.begin_full("free", 0, 0).zeros(40).end();
    const uint8_t *data = w.data().data();
    const uint64_t n = w.size();
    // Preloaded non-null so the checks below show that each refusal writes nullptr.
    zq_mp4_mfhd_t *mfhd = reinterpret_cast<zq_mp4_mfhd_t *>(1);
    zq_mp4_traf_t *traf = reinterpret_cast<zq_mp4_traf_t *>(1);
    zq_mp4_tfhd_t *tfhd = reinterpret_cast<zq_mp4_tfhd_t *>(1);
    zq_mp4_trun_t *trun = reinterpret_cast<zq_mp4_trun_t *>(1);
    EXPECT_EQ(zq_mp4_parse_mfhd(data, n, &mfhd), ZQ_STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(zq_mp4_parse_traf(data, n, &traf), ZQ_STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(zq_mp4_parse_tfhd(data, n, &tfhd), ZQ_STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(zq_mp4_parse_trun(data, n, &trun), ZQ_STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(mfhd, nullptr);
    EXPECT_EQ(traf, nullptr);
    EXPECT_EQ(tfhd, nullptr);
    EXPECT_EQ(trun, nullptr);
    // Both delete functions accept nullptr.
    zq_mp4_moof_delete(nullptr);
    zq_mp4_traf_delete(nullptr);
}

TEST(Mp4Moof, BareRunAtTheLimit)
{
    Moof m;
    ASSERT_EQ(m.parse(moof_with_traf([](BoxWriter &w) { w.begin_full("trun", 0, 0).u32(1u << 24).end(); })),
              ZQ_STATUS_SUCCESS);
    // Exactly 2^24 bare samples in one run is the largest count accepted; one more is refused in
    // Refusals.
    EXPECT_EQ(m.trun()->sample_count, 1u << 24);
}

// Runs without per-sample fields are bounded in all, not only one by one.
TEST(Mp4Moof, BareRunsBoundedTogether)
{
    // Two runs of 2^23 + 1 make 2^24 + 2, over the limit, though each alone is under it.
    constexpr uint32_t kHalf = (1u << 23) + 1;
    Moof m;
    EXPECT_EQ(m.parse(moof_with_traf([](BoxWriter &w) {
                  w.begin_full("trun", 0, 0).u32(kHalf).end();
                  w.begin_full("trun", 0, 0x200).u32(1).u32(5).end(); // sizes present: not counted
                  w.begin_full("trun", 0, 0).u32(kHalf).end();
              })),
              ZQ_STATUS_INVALID_ARGUMENT);

    BoxWriter two_trafs;
    two_trafs.begin("moof");
    // Flags 0x04 add only first_sample_flags, so these runs are still bare; the total is kept
    // across both trafs of the moof.
    for (int i = 0; i < 2; ++i) two_trafs.begin("traf").begin_full("trun", 0, 0x04).u32(kHalf).u32(0).end().end();
    two_trafs.end();
    EXPECT_EQ(m.parse(two_trafs.data()), ZQ_STATUS_INVALID_ARGUMENT);

    ASSERT_EQ(m.parse(moof_with_traf([](BoxWriter &w) {
                  w.begin_full("trun", 0, 0).u32(1u << 23).end();
                  w.begin_full("trun", 0, 0).u32(1u << 23).end();
              })),
              ZQ_STATUS_SUCCESS);
    // The reported figure is the sum of bare counts: 2^23 + 2^23 = 2^24.
    EXPECT_EQ(zq_mp4_moof_unbacked_samples(m.tree), uint64_t{1} << 24);
}

TEST(Mp4Moof, FixtureFragments)
{
    const std::vector<uint8_t> file = zqtest::read_file(zqtest::fixture_path("mp4_aac_48k_frag.mp4"));
    int found = 0;
    for (const zqtest::TopLevelBox &box : zqtest::top_level_boxes(file)) {
        if (box.type != "moof") continue;
        SCOPED_TRACE(box.offset);
        const std::vector<uint8_t> bytes(file.begin() + box.offset, file.begin() + box.offset + box.size);
        Moof m;
        ASSERT_EQ(m.parse(bytes, static_cast<int64_t>(box.offset)), ZQ_STATUS_SUCCESS);
        ++found;
        EXPECT_EQ(m.tree->mfhd->sequence_number, static_cast<uint32_t>(found));
        EXPECT_EQ(m.tree->position, static_cast<int64_t>(box.offset));
        ASSERT_EQ(m.tree->traf_count, 1);
        const zq_mp4_tfhd_t *tfhd = m.traf()->tfhd;
        EXPECT_EQ(tfhd->track_ID, 1u);
        EXPECT_EQ(tfhd->base_data_offset_present, 0) << "default-base-is-moof";
        EXPECT_EQ(tfhd->default_sample_duration, 1024u);
        ASSERT_EQ(m.traf()->trun_count, 1);
        const zq_mp4_trun_t *trun = m.trun();
        EXPECT_EQ(trun->data_offset_present, 1);
        EXPECT_EQ(trun->sample_size_present, 1);
        // The run's data starts right after the moof, in the mdat's payload.
        EXPECT_EQ(static_cast<uint64_t>(trun->data_offset), box.size + 8);
        uint64_t bytes_in_run = 0;
        // The run's sizes summed in 64 bits must equal the payload of the mdat that follows.
        for (uint32_t i = 0; i < trun->sample_count; ++i) bytes_in_run += trun->sample_size[i];
        const std::vector<zqtest::TopLevelBox> all = zqtest::top_level_boxes(file);
        for (const zqtest::TopLevelBox &next : all)
            if (next.offset == box.offset + box.size) {
                EXPECT_EQ(next.type, "mdat");
                EXPECT_EQ(next.size, bytes_in_run + 8);
            }

        // Position 0 instead of box.offset: this walk only checks that allocation failures are
        // handled.
        zqtest::expect_allocation_failures_handled([&] {
            zq_mp4_moof_t *moof = nullptr;
            const zq_status_t status = zq_mp4_parse_moof(bytes.data(), bytes.size(), 0, &moof);
            zq_mp4_moof_delete(moof);
            return status;
        });
    }
    // The fixture holds four fragments, numbered 1 to 4.
    EXPECT_EQ(found, 4);
}

} // namespace
