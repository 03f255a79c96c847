// The movie-box tree: layouts by version, the child walk, the replace and
// append rules, the handler rule and the bounds of every box.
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

TEST(Mp4Moov, EmptyMoovAndUnknownChildren)
{
    Moov m;
    BoxWriter empty;
    empty.begin("moov").end();
    ASSERT_EQ(m.parse(empty.data()), ZQ_STATUS_SUCCESS);
    // An empty moov is just its 8-byte header.
    EXPECT_EQ(m.tree->header->size, 8u);
    EXPECT_EQ(m.tree->mvhd, nullptr);
    EXPECT_EQ(m.tree->trak_count, 0);
    EXPECT_EQ(m.tree->mvex, nullptr);

    BoxWriter unknown;
    // abcd (3 bytes of payload) and udta are skipped inside the trak, leaving every known child
    // null.
    unknown.begin("moov").begin("trak").begin("abcd").zeros(3).end().begin("udta").end().end().end();
    ASSERT_EQ(m.parse(unknown.data()), ZQ_STATUS_SUCCESS);
    ASSERT_EQ(m.tree->trak_count, 1);
    EXPECT_EQ(m.tree->traks[0]->tkhd, nullptr);
    EXPECT_EQ(m.tree->traks[0]->edts, nullptr);
    EXPECT_EQ(m.tree->traks[0]->mdia, nullptr);
}

TEST(Mp4Moov, WrongBoxType)
{
    BoxWriter w;
    w.begin("moof").end();
    Moov m;
    EXPECT_EQ(m.parse(w.data()), ZQ_STATUS_INVALID_ARGUMENT);

    BoxWriter t;
    t.begin("mdia").end();
    // Preloaded non-null so the check below shows the trak parser writes nullptr when refusing.
    zq_mp4_trak_t *trak = reinterpret_cast<zq_mp4_trak_t *>(1);
    EXPECT_EQ(zq_mp4_parse_trak(t.data().data(), t.size(), &trak), ZQ_STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(trak, nullptr);
}

TEST(Mp4Moov, MvhdBothVersions)
{
    for (uint8_t version : {0, 1}) {
        SCOPED_TRACE(static_cast<int>(version));
        BoxWriter w;
        w.begin("moov").begin_full("mvhd", version, 0);
        // Version 1 widens creation, modification and duration to 64 bits. Version 0 reads them as
        // 32 bits, so its duration 0xFFFFFFF0 must come back unsigned.
        if (version == 1)
            w.u64(0x100000001ull).u64(0x200000002ull).u32(48000).u64(0x300000003ull);
        else
            w.u32(11).u32(22).u32(48000).u32(0xFFFFFFF0u);
        // Rate, volume, then 10 reserved bytes.
        w.u32(0x00010000).u16(0x0100).zeros(10);
        // Nine matrix entries, 0 to 7 and then -2, checking they are read as signed.
        for (int i = 0; i < 9; ++i) w.u32(static_cast<uint32_t>(i == 8 ? -2 : i));
        // Six pre_defined values 100 to 105, then next_track_ID 7. The version-0 payload totals 96
        // bytes after version and flags, one more than the refused 95; version 1 totals 108
        // against 107.
        for (int i = 0; i < 6; ++i) w.u32(100 + i);
        w.u32(7).end().end();
        Moov m;
        ASSERT_EQ(m.parse(w.data()), ZQ_STATUS_SUCCESS);
        const zq_mp4_mvhd_t *mvhd = m.tree->mvhd;
        ASSERT_NE(mvhd, nullptr);
        EXPECT_EQ(mvhd->header->version, version);
        EXPECT_EQ(mvhd->creation_time, version ? 0x100000001ull : 11u);
        EXPECT_EQ(mvhd->modification_time, version ? 0x200000002ull : 22u);
        EXPECT_EQ(mvhd->timescale, 48000u);
        EXPECT_EQ(mvhd->duration, version ? 0x300000003ull : 0xFFFFFFF0ull);
        EXPECT_EQ(mvhd->rate, 0x00010000);
        EXPECT_EQ(mvhd->volume, 0x0100);
        EXPECT_EQ(mvhd->matrix[1], 1);
        EXPECT_EQ(mvhd->matrix[8], -2);
        EXPECT_EQ(mvhd->pre_defined[5], 105u);
        EXPECT_EQ(mvhd->next_track_ID, 7u);
    }
}

TEST(Mp4Moov, TkhdBothVersionsAndReplacement)
{
    for (uint8_t version : {0, 1}) {
        SCOPED_TRACE(static_cast<int>(version));
        BoxWriter w;
        w.begin("moov").begin("trak");
        // A valid version-0 tkhd of zeros that the second one must replace.
        w.begin_full("tkhd", 0, 3).zeros(80).end(); // replaced by the second
        w.begin_full("tkhd", version, 3);
        // Version 1 reads 64-bit times and duration around the 32-bit track_ID and reserved word.
        // Version 0 reads all five as 32 bits, 80 bytes in all against the refused 79.
        if (version == 1)
            w.u64(1).u64(2).u32(9).u32(0).u64(0x123456789ull);
        else
            w.u32(1).u32(2).u32(9).u32(0).u32(0x12345678u);
        // Eight reserved bytes, then layer written as 0xFFFF to check it reads as signed -1,
        // alternate_group, volume and two reserved bytes.
        w.zeros(8).u16(static_cast<uint16_t>(-1)).u16(2).u16(0x0100).zeros(2);
        for (int i = 0; i < 9; ++i) w.u32(i);
        // Width and height in 16.16 fixed point, stored unconverted.
        w.u32(640u << 16).u32(480u << 16).end().end().end();
        Moov m;
        ASSERT_EQ(m.parse(w.data()), ZQ_STATUS_SUCCESS);
        const zq_mp4_tkhd_t *tkhd = m.tree->traks[0]->tkhd;
        ASSERT_NE(tkhd, nullptr);
        EXPECT_EQ(tkhd->track_ID, 9u);
        EXPECT_EQ(tkhd->duration, version ? 0x123456789ull : 0x12345678ull);
        EXPECT_EQ(tkhd->layer, -1);
        EXPECT_EQ(tkhd->alternate_group, 2);
        EXPECT_EQ(tkhd->volume, 0x0100);
        EXPECT_EQ(tkhd->matrix[4], 4);
        EXPECT_EQ(tkhd->width, 640u << 16);
        EXPECT_EQ(tkhd->height, 480u << 16);
    }
}

TEST(Mp4Moov, MdhdDurationWidths)
{
    Moov m;
    ASSERT_EQ(m.parse(mdia_moov([](BoxWriter &w) {
                  // Version 1 reads 64-bit creation, modification and duration around the 32-bit
                  // timescale, then language and pre_defined. That is 32 bytes after version and
                  // flags, against the refused 31.
                  w.begin_full("mdhd", 1, 0).u64(1).u64(2).u32(44100).u64(0x1'0000'0005ull).u16(0x55C4).u16(0).end();
              })),
              ZQ_STATUS_SUCCESS);
    const zq_mp4_mdhd_t *mdhd = m.tree->traks[0]->mdia->mdhd;
    EXPECT_EQ(mdhd->timescale, 44100u);
    EXPECT_EQ(mdhd->duration, 0x1'0000'0005ull);
    EXPECT_EQ(mdhd->language, 0x55C4);

    ASSERT_EQ(m.parse(mdia_moov([](BoxWriter &w) {
                  // Version 0 keeps each time as 32 bits: 20 bytes, against the refused 19.
                  w.begin_full("mdhd", 0, 0).u32(1).u32(2).u32(8000).u32(0xFFFFFFFFu).u16(0x15C7).u16(9).end();
              })),
              ZQ_STATUS_SUCCESS);
    mdhd = m.tree->traks[0]->mdia->mdhd;
    EXPECT_EQ(mdhd->duration, 0xFFFFFFFFull) << "32-bit durations are zero-extended";
    EXPECT_EQ(mdhd->pre_defined, 9);
}

TEST(Mp4Moov, HdlrNameEndsAtNulOrBox)
{
    Moov m;
    ASSERT_EQ(m.parse(mdia_moov([](BoxWriter &w) {
                  // pre_defined, handler_type and 12 reserved bytes precede the name. The NUL
                  // after Name ends it, so the trailing bytes are not part of the name.
                  w.begin_full("hdlr", 0, 0).u32(0).fourcc("vide").zeros(12).fourcc("Name").u8(0).fourcc("junk").end();
              })),
              ZQ_STATUS_SUCCESS);
    EXPECT_STREQ(m.tree->traks[0]->mdia->hdlr->handler_type, "vide");
    EXPECT_STREQ(m.tree->traks[0]->mdia->hdlr->name, "Name");

    ASSERT_EQ(m.parse(mdia_moov([](BoxWriter &w) {
                  // With no NUL, the name runs to the end of the box.
                  w.begin_full("hdlr", 0, 0).u32(0).fourcc("soun").zeros(12).fourcc("Open").end();
              })),
              ZQ_STATUS_SUCCESS);
    EXPECT_STREQ(m.tree->traks[0]->mdia->hdlr->name, "Open");

    ASSERT_EQ(m.parse(mdia_moov([](BoxWriter &w) {
                  // No name bytes at all gives an empty string, not a null pointer.
                  w.begin_full("hdlr", 0, 0).u32(0).fourcc("soun").zeros(12).end();
              })),
              ZQ_STATUS_SUCCESS);
    EXPECT_STREQ(m.tree->traks[0]->mdia->hdlr->name, "");
}

TEST(Mp4Moov, EditListBothVersions)
{
    BoxWriter w;
    w.begin("moov").begin("trak").begin("edts");
    // Two version-0 entries of 12 bytes each: a 32-bit duration, a signed 32-bit media_time, and
    // signed 16-bit rate integer and fraction. 0x8000 reads as -32768.
    w.begin_full("elst", 0, 0).u32(2).u32(500).u32(0xFFFFFFFFu).u16(1).u16(0).u32(1000).u32(1024).u16(1).u16(0x8000).end();
    w.end().end().end();
    Moov m;
    ASSERT_EQ(m.parse(w.data()), ZQ_STATUS_SUCCESS);
    const zq_mp4_elst_t *elst = m.tree->traks[0]->edts->elst;
    ASSERT_EQ(elst->entry_count, 2u);
    EXPECT_EQ(elst->segment_duration[0], 500u);
    EXPECT_EQ(elst->media_time[0], -1) << "0xFFFFFFFF is an empty edit";
    EXPECT_EQ(elst->media_time[1], 1024);
    EXPECT_EQ(elst->media_rate_integer[1], 1);
    EXPECT_EQ(elst->media_rate_fraction[1], -32768);

    BoxWriter v1;
    v1.begin("moov").begin("trak").begin("edts");
    // Version 1 entries are 20 bytes: a 64-bit duration and a signed 64-bit media_time, where all
    // ones gives -1 as in version 0.
    v1.begin_full("elst", 1, 0).u32(1).u64(0x1'0000'0000ull).u64(static_cast<uint64_t>(-1)).u16(1).u16(0).end();
    v1.end().end().end();
    ASSERT_EQ(m.parse(v1.data()), ZQ_STATUS_SUCCESS);
    elst = m.tree->traks[0]->edts->elst;
    ASSERT_EQ(elst->entry_count, 1u);
    EXPECT_EQ(elst->segment_duration[0], 0x1'0000'0000ull);
    EXPECT_EQ(elst->media_time[0], -1);
}

TEST(Mp4Moov, TracksAndTrexsAppendInOrder)
{
    BoxWriter w;
    w.begin("moov");
    // Track IDs written out of order show that traks keep file order and are not sorted.
    for (uint32_t id : {3u, 1u, 2u})
        w.begin("trak").begin_full("tkhd", 0, 0).u32(0).u32(0).u32(id).zeros(68).end().end();
    // mehd is skipped; only trex boxes are collected.
    w.begin("mvex").begin("mehd").zeros(4).end();
    // Each trex holds track_ID, description index, duration 1024, size id * 10 and flags: 20
    // bytes, against the refused 19. Track 6 gets size 60.
    for (uint32_t id : {5u, 6u}) w.begin_full("trex", 0, 0).u32(id).u32(1).u32(1024).u32(id * 10).u32(0).end();
    w.end().end();
    Moov m;
    ASSERT_EQ(m.parse(w.data()), ZQ_STATUS_SUCCESS);
    ASSERT_EQ(m.tree->trak_count, 3);
    EXPECT_EQ(m.tree->traks[0]->tkhd->track_ID, 3u);
    EXPECT_EQ(m.tree->traks[1]->tkhd->track_ID, 1u);
    EXPECT_EQ(m.tree->traks[2]->tkhd->track_ID, 2u);
    ASSERT_NE(m.tree->mvex, nullptr);
    ASSERT_EQ(m.tree->mvex->trex_count, 2);
    EXPECT_EQ(m.tree->mvex->trexs[1]->track_ID, 6u);
    EXPECT_EQ(m.tree->mvex->trexs[1]->default_sample_duration, 1024u);
    EXPECT_EQ(m.tree->mvex->trexs[1]->default_sample_size, 60u);
}

TEST(Mp4Moov, ManyTracks)
{
    BoxWriter w;
    w.begin("moov");
    // The trak list must grow to hold all 1000 empty traks.
    for (int i = 0; i < 1000; ++i) w.begin("trak").end();
    w.end();
    Moov m;
    ASSERT_EQ(m.parse(w.data()), ZQ_STATUS_SUCCESS);
    EXPECT_EQ(m.tree->trak_count, 1000);
}

TEST(Mp4Moov, HandlerDecidesWhetherStsdIsRead)
{
    // The stsd claims five entries but holds one short mp4a; a valid empty stsc follows it.
    const auto broken_stsd = [](BoxWriter &w) {
        w.begin_full("stsd", 0, 0).u32(5).begin("mp4a").zeros(4).end().end();
        w.begin_full("stsc", 0, 0).u32(0).end();
    };
    Moov m;
    // In a vide track the stsd is not read at all, while stsc still is. The same stsd in a soun
    // track is refused.
    ASSERT_EQ(m.parse(track_moov("vide", broken_stsd)), ZQ_STATUS_SUCCESS);
    EXPECT_EQ(m.stbl()->stsd, nullptr);
    EXPECT_NE(m.stbl()->stsc, nullptr);
    EXPECT_EQ(m.parse(track_moov("soun", broken_stsd)), ZQ_STATUS_INVALID_ARGUMENT);
}

TEST(Mp4Moov, MinfBeforeHdlr)
{
    BoxWriter w;
    w.begin("moov").begin("trak").begin("mdia").begin("minf").end();
    hdlr(w, "soun");
    w.end().end().end();
    Moov m;
    // The minf comes before any hdlr, which fails with a runtime error rather than an invalid
    // argument.
    EXPECT_EQ(m.parse(w.data()), ZQ_STATUS_RUNTIME_ERROR);

    // The handler known when the minf is met decides; a later hdlr replaces the record.
    BoxWriter later;
    later.begin("moov").begin("trak").begin("mdia");
    hdlr(later, "vide");
    // This stsd with count 0 would be valid, but the handler known at this point is vide, so it is
    // skipped.
    later.begin("minf").begin("stbl").begin_full("stsd", 0, 0).u32(0).end().end().end();
    hdlr(later, "soun");
    later.end().end().end();
    ASSERT_EQ(m.parse(later.data()), ZQ_STATUS_SUCCESS);
    // The later hdlr replaced the record, yet stsd stays null: the decision was made when the minf
    // was met.
    EXPECT_STREQ(m.tree->traks[0]->mdia->hdlr->handler_type, "soun");
    EXPECT_EQ(m.stbl()->stsd, nullptr);
}

TEST(Mp4Moov, ChildWalkBounds)
{
    Moov m;
    // A size-0 child takes the rest of its parent and ends the walk.
    BoxWriter zero;
    // The size-0 trak takes the rest of the moov, including the third trak's 8 bytes: 8 + 8 = 16.
    zero.begin("moov").begin("trak").end().u32(0).fourcc("trak").begin("trak").end().end();
    ASSERT_EQ(m.parse(zero.data()), ZQ_STATUS_SUCCESS);
    ASSERT_EQ(m.tree->trak_count, 2);
    EXPECT_EQ(m.tree->traks[1]->header->size, 16u) << "the second trak holds the third as an unknown child";

    BoxWriter overlong;
    // free declares 9 bytes, one more than remains in the moov.
    overlong.begin("moov").begin("trak").end().u32(9).fourcc("free").end();
    EXPECT_EQ(m.parse(overlong.data()), ZQ_STATUS_INVALID_ARGUMENT);

    BoxWriter small;
    // A size of 7 is below the 8-byte header.
    small.begin("moov").u32(7).fourcc("free").end();
    EXPECT_EQ(m.parse(small.data()), ZQ_STATUS_INVALID_ARGUMENT);

    BoxWriter leftover; // fewer than 8 bytes left for a header
    // Four trailing bytes cannot hold an 8-byte child header, and they are refused rather than
    // ignored.
    leftover.begin("moov").begin("trak").end().zeros(4).end();
    EXPECT_EQ(m.parse(leftover.data()), ZQ_STATUS_INVALID_ARGUMENT);

    // A moov handed more bytes than it declares ignores the rest.
    BoxWriter tail;
    // The moov declares 16 bytes; the 8 junk bytes after it lie outside and are never read.
    tail.begin("moov").begin("trak").end().end().u32(3).fourcc("junk");
    ASSERT_EQ(m.parse(tail.data()), ZQ_STATUS_SUCCESS);
    EXPECT_EQ(m.tree->trak_count, 1);

    // A moov whose size runs past the bytes held.
    std::vector<uint8_t> cut = tail.data();
    // 12 bytes held against the 16 the moov declares.
    cut.resize(12);
    EXPECT_EQ(m.parse(cut), ZQ_STATUS_INVALID_ARGUMENT);
}

// Boxes whose fixed fields, or whose counted entries, do not fit their box.
TEST(Mp4Moov, ShortPayloadsAndOversizedCounts)
{
    struct Case {
        const char *name;
        std::vector<uint8_t> moov;
    };
    // in_moov wraps the built children in a moov; in_trak and in_stbl nest them deeper.
    const auto in_moov = [](const Build &b) {
        BoxWriter w;
        w.begin("moov");
        b(w);
        w.end();
        return w.data();
    };
    const auto in_trak = [&](const Build &b) { return in_moov([&](BoxWriter &w) { w.begin("trak"); b(w); w.end(); }); };
    const auto in_stbl = [](const Build &b) { return track_moov("soun", b); };
    // Each case is one byte short of a fixed layout, or carries a count whose entries cannot fit.
    // For example, an elst count of 2 needs 24 bytes and only 12 follow. The last case, an stco
    // fault in a vide track, shows only stsd depends on the handler.
    const Case cases[] = {
        {"mvhd v0 95 bytes", in_moov([](BoxWriter &w) { w.begin_full("mvhd", 0, 0).zeros(95).end(); })},
        {"mvhd v1 107 bytes", in_moov([](BoxWriter &w) { w.begin_full("mvhd", 1, 0).zeros(107).end(); })},
        {"trex 19 bytes", in_moov([](BoxWriter &w) { w.begin("mvex").begin_full("trex", 0, 0).zeros(19).end().end(); })},
        {"tkhd v0 79 bytes", in_trak([](BoxWriter &w) { w.begin_full("tkhd", 0, 0).zeros(79).end(); })},
        {"tkhd v1 91 bytes", in_trak([](BoxWriter &w) { w.begin_full("tkhd", 1, 0).zeros(91).end(); })},
        {"mdhd v0 19 bytes", mdia_moov([](BoxWriter &w) { w.begin_full("mdhd", 0, 0).zeros(19).end(); })},
        {"mdhd v1 31 bytes", mdia_moov([](BoxWriter &w) { w.begin_full("mdhd", 1, 0).zeros(31).end(); })},
        {"hdlr 19 bytes", mdia_moov([](BoxWriter &w) { w.begin_full("hdlr", 0, 0).zeros(19).end(); })},
        {"elst count past box", in_trak([](BoxWriter &w) { w.begin("edts").begin_full("elst", 0, 0).u32(2).zeros(12).end().end(); })},
        {"elst v1 entry of 12 bytes", in_trak([](BoxWriter &w) { w.begin("edts").begin_full("elst", 1, 0).u32(1).zeros(12).end().end(); })},
        {"elst 4 billion entries", in_trak([](BoxWriter &w) { w.begin("edts").begin_full("elst", 0, 0).u32(0xFFFFFFFFu).zeros(8).end().end(); })},
        {"stsd without count", in_stbl([](BoxWriter &w) { w.begin_full("stsd", 0, 0).end(); })},
        {"stsd 4 billion entries", in_stbl([](BoxWriter &w) { w.begin_full("stsd", 0, 0).u32(0xFFFFFFFFu).zeros(8).end(); })},
        {"stsd two entries, one present", in_stbl([](BoxWriter &w) {
             w.begin_full("stsd", 0, 0).u32(2);
             sample_entry(w, "mp4a", 1, 0);
             // The second entry declares 100 bytes, but only 36 follow before the stsd ends.
             w.u32(100).fourcc("mp4a").zeros(28).end();
         })},
        {"sample entry shorter than hs+28", in_stbl([](BoxWriter &w) { w.begin_full("stsd", 0, 0).u32(1).begin("samr").zeros(27).end().zeros(40).end(); })},
        {"stsc 4 billion entries", in_stbl([](BoxWriter &w) { w.begin_full("stsc", 0, 0).u32(0xFFFFFFFFu).zeros(8).end(); })},
        {"stsc count past box", in_stbl([](BoxWriter &w) { w.begin_full("stsc", 0, 0).u32(1).zeros(11).end(); })},
        {"stsz 7 bytes", in_stbl([](BoxWriter &w) { w.begin_full("stsz", 0, 0).zeros(7).end(); })},
        {"stsz table 4 billion entries", in_stbl([](BoxWriter &w) { w.begin_full("stsz", 0, 0).u32(0).u32(0xFFFFFFFFu).zeros(8).end(); })},
        {"stsz constant size, 4 billion samples", in_stbl([](BoxWriter &w) { w.begin_full("stsz", 0, 0).u32(1).u32(0xFFFFFFFFu).end(); })},
        {"stsz constant size, 2^24 + 1 samples", in_stbl([](BoxWriter &w) { w.begin_full("stsz", 0, 0).u32(1).u32((1u << 24) + 1).end(); })},
        {"stz2 16-bit count past box", in_stbl([](BoxWriter &w) { w.begin_full("stz2", 0, 0).zeros(3).u8(16).u32(0xFFFFFFFFu).zeros(6).end(); })},
        {"stco 4 billion entries", in_stbl([](BoxWriter &w) { w.begin_full("stco", 0, 0).u32(0xFFFFFFFFu).zeros(8).end(); })},
        {"co64 entry of 4 bytes", in_stbl([](BoxWriter &w) { w.begin_full("co64", 0, 0).u32(1).zeros(4).end(); })},
        {"full box of 8 bytes", in_stbl([](BoxWriter &w) { w.begin("stco").end(); })},
        {"malformed box in a video track", track_moov("vide", [](BoxWriter &w) { w.begin_full("stco", 0, 0).u32(1).end(); })},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Moov m;
        EXPECT_EQ(m.parse(c.moov), ZQ_STATUS_INVALID_ARGUMENT);
    }
}

TEST(Mp4Moov, FailureInsideOneTrackFailsTheMovie)
{
    BoxWriter w;
    w.begin("moov").begin("trak").end();
    // The first trak is valid, but the second's minf without an hdlr fails the whole movie instead
    // of dropping that track.
    w.begin("trak").begin("mdia").begin("minf").end().end().end().end();
    Moov m;
    EXPECT_EQ(m.parse(w.data()), ZQ_STATUS_RUNTIME_ERROR);
}

TEST(Mp4Moov, AllocationFailuresOnSyntheticTree)
{
    EsdsSpec spec;
    std::vector<uint8_t> bytes = track_moov("soun", [&](BoxWriter &w) {
        w.begin_full("stsd", 0, 0).u32(2);
        // Two esds in one entry, so the replacement path also runs under allocation failures.
        sample_entry(w, "mp4a", 2, 0xAC440000u, [&](BoxWriter &e) { esds(e, spec); esds(e, spec); });
        sample_entry(w, "samr", 1, 0x1F400000u);
        w.end();
        w.begin_full("stsc", 0, 0).u32(1).u32(1).u32(1).u32(1).end();
        // stz2 with 4-bit fields and two samples packed into one byte.
        w.begin_full("stz2", 0, 0).zeros(3).u8(4).u32(2).u8(0x12).end();
        w.begin_full("stco", 0, 0).u32(1).u32(100).end();
        // Both stco and co64 appear, so both chunk-offset parsers run.
        w.begin_full("co64", 0, 0).u32(1).u64(200).end();
    });
    const int64_t allocations = zqtest::expect_allocation_failures_handled([&] {
        Moov m;
        return m.parse(bytes);
    });
    // More than 20 allocations shows the failure walk covered a fully built tree.
    EXPECT_GT(allocations, 20);
}

} // namespace
