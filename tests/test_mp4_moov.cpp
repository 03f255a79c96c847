// The movie-box tree: layouts by version, the child walk, replace and append
// rules, the handler rule for sample descriptions, and the sample tables.
#include <gtest/gtest.h>

#include <functional>

#include "audio/mp4_moov.h"
#include "support/alloc_walk.h"
#include "support/box_writer.h"

using zqtest::BoxWriter;

namespace {

// Owns a parsed tree for the length of a test.
struct Moov {
    // Owned by this struct: the destructor and every new parse free it, so one Moov can parse
    // several trees in turn within a test.
    zq_mp4_moov_t *tree = nullptr;
    ~Moov() { zq_mp4_moov_delete(tree); }
    zq_status_t parse(const std::vector<uint8_t> &bytes)
    {
        zq_mp4_moov_delete(tree);
        // A non-null sentinel goes in before the call, so the check below proves that a failing
        // parse wrote null into the out parameter itself rather than leaving it untouched.
        tree = reinterpret_cast<zq_mp4_moov_t *>(1);
        const zq_status_t status = zq_mp4_parse_moov(bytes.data(), bytes.size(), &tree);
        if (status != ZQ_STATUS_SUCCESS) {
            EXPECT_EQ(tree, nullptr) << "nothing is handed out on failure";
        }
        return status;
    }
    zq_mp4_stbl_t *stbl(int track = 0) const
    {
        // Null when nothing was parsed, the track index is past trak_count, or the track lacks an
        // mdia or minf; tests use this to reach the sample tables in one step.
        if (!tree || track >= tree->trak_count) return nullptr;
        const zq_mp4_trak_t *trak = tree->traks[track];
        if (!trak->mdia || !trak->mdia->minf) return nullptr;
        return trak->mdia->minf->stbl;
    }
};

using Build = std::function<void(BoxWriter &)>;

// Writes a full hdlr box: a zero pre_defined word, the four-character handler, 12 reserved zero
// bytes, then the name and its terminating NUL. The fixed part after the version and flags is 20
// bytes, which is why the 19-byte hdlr case below is refused.
void hdlr(BoxWriter &w, const char *handler, const char *name = "Handler")
{
    w.begin_full("hdlr", 0, 0).u32(0).fourcc(handler).zeros(12);
    for (const char *c = name; *c; ++c) w.u8(static_cast<uint8_t>(*c));
    w.u8(0).end();
}

// moov > trak > mdia > (hdlr handler) minf > stbl > children.
std::vector<uint8_t> track_moov(const char *handler, const Build &stbl_children)
{
    // The track's hdlr is written before minf because the handler already seen when minf is met
    // decides whether the sample description is read (see MinfBeforeHdlr).
    BoxWriter w;
    w.begin("moov").begin("trak").begin("mdia");
    hdlr(w, handler);
    w.begin("minf").begin("stbl");
    stbl_children(w);
    // Closes stbl, minf, mdia, trak and moov, innermost first.
    w.end().end().end().end().end();
    return w.data();
}

// An audio sample entry with the given channel count and 16.16 rate field.
void sample_entry(BoxWriter &w, const char *format, uint16_t channels, uint32_t rate_field, const Build &children = {})
{
    // 6 reserved bytes, data_reference_index 1, 8 reserved bytes, the channel count, sample size
    // 16, two zero words, then the rate: 28 bytes after the box header. That is the hs+28 size an
    // entry needs, and an entry of exactly that size has no children.
    w.begin(format).zeros(6).u16(1).zeros(8).u16(channels).u16(16).u16(0).u16(0).u32(rate_field);
    if (children) children(w);
    w.end();
}

// An esds holding ES, DecoderConfig and DecoderSpecificInfo descriptors. The
// size bytes of each descriptor are given as written.
struct EsdsSpec {
    // The defaults form a consistent esds. The ES size 0x19 = 25 is ES_ID (2) + flags (1) + the
    // DecoderConfig descriptor (2 + 17) + the three SL bytes. The config size 0x11 = 17 is its 13
    // fixed bytes plus the 4-byte info descriptor.
    uint8_t es_tag = 3;
    std::vector<uint8_t> es_size = {0x19};
    uint8_t es_flags = 0;
    uint8_t config_tag = 4;
    std::vector<uint8_t> config_size = {0x11};
    uint8_t info_tag = 5;
    std::vector<uint8_t> info_size = {0x02};
    std::vector<uint8_t> info = {0x14, 0x08};
    bool sl_config = true;
};

// Each descriptor is a tag, its size bytes exactly as given in the spec, then its fields. A test
// can thus write multi-byte or bogus sizes without the writer correcting them.
void esds(BoxWriter &w, const EsdsSpec &s)
{
    w.begin_full("esds", 0, 0);
    w.u8(s.es_tag).bytes(s.es_size).u16(1).u8(s.es_flags);
    // Flag bit 0x80 adds dependsOn_ES_ID, 0x40 a URL, and 0x20 an OCR_ES_Id. The optional-fields
    // test reads back 0x0102 and 0x0304, and the refusal test expects the URL flag to be rejected.
    if (s.es_flags & 0x80) w.u16(0x0102);
    if (s.es_flags & 0x40) w.u8(3).fourcc("a://");
    if (s.es_flags & 0x20) w.u16(0x0304);
    // objectTypeIndication 0x40, streamType 0x15, the three bufferSizeDB bytes 00 01 02, then
    // maxBitrate and avgBitrate.
    w.u8(s.config_tag).bytes(s.config_size).u8(0x40).u8(0x15).bytes({0x00, 0x01, 0x02}).u32(128000).u32(96000);
    w.u8(s.info_tag).bytes(s.info_size).bytes(s.info);
    // The trailing SL config descriptor is optional, so cases that push the info past the box can
    // end right after it.
    if (s.sl_config) w.bytes({0x06, 0x01, 0x02});
    w.end();
}

std::vector<uint8_t> mp4a_moov(const EsdsSpec &spec)
{
    // A sound track whose stsd holds a single two-channel, 44100 Hz mp4a entry carrying the given
    // esds as its direct child.
    return track_moov("soun", [&](BoxWriter &w) {
        w.begin_full("stsd", 0, 0).u32(1);
        sample_entry(w, "mp4a", 2, 44100u << 16, [&](BoxWriter &e) { esds(e, spec); });
        w.end();
    });
}

const zq_mp4_sample_entry_t *first_entry(const Moov &m)
{
    // Null when there is no stbl, no stsd, or the stsd has no entries, so tests can compare
    // against null without guarding first.
    const zq_mp4_stbl_t *stbl = m.stbl();
    if (!stbl || !stbl->stsd || stbl->stsd->entry_count == 0) return nullptr;
    return stbl->stsd->entries[0];
}

TEST(Mp4Moov, EmptyMoovAndUnknownChildren)
{
    Moov m;
    BoxWriter empty;
    empty.begin("moov").end();
    ASSERT_EQ(m.parse(empty.data()), ZQ_STATUS_SUCCESS);
    // An empty moov is only its 8-byte header, and none of its optional children is set.
    EXPECT_EQ(m.tree->header->size, 8u);
    EXPECT_EQ(m.tree->mvhd, nullptr);
    EXPECT_EQ(m.tree->trak_count, 0);
    EXPECT_EQ(m.tree->mvex, nullptr);

    BoxWriter unknown;
    // Inside the trak, an unknown "abcd" box holding 3 bytes and an empty udta are skipped. The
    // trak itself still parses, with no tkhd, edts or mdia.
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
    // A moof handed to the movie parser is refused by type alone, even though it is a well-formed
    // box.
    EXPECT_EQ(m.parse(w.data()), ZQ_STATUS_INVALID_ARGUMENT);

    BoxWriter t;
    t.begin("mdia").end();
    // Same sentinel check as in Moov::parse: on a wrong type, the track parser must null its out
    // pointer.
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
        // Version 1 widens both times and the duration to 64 bits. Its fixed part is 28 + 80 = 108
        // bytes against 16 + 80 = 96 for version 0, matching the 107- and 95-byte refusals below.
        if (version == 1)
            w.u64(0x100000001ull).u64(0x200000002ull).u32(48000).u64(0x300000003ull);
        else
            w.u32(11).u32(22).u32(48000).u32(0xFFFFFFF0u);
        w.u32(0x00010000).u16(0x0100).zeros(10);
        // The last matrix word is written as -2 through an unsigned cast and must read back
        // signed.
        for (int i = 0; i < 9; ++i) w.u32(static_cast<uint32_t>(i == 8 ? -2 : i));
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
        // A first, all-zero tkhd that the second replaces. 80 bytes is exactly the version 0 fixed
        // size, so it parses rather than being refused.
        w.begin_full("tkhd", 0, 3).zeros(80).end(); // replaced by the second
        w.begin_full("tkhd", version, 3);
        // Version 1 has 64-bit times and duration, so its body is 92 bytes against 80 for version
        // 0; a 91-byte v1 box is refused below.
        if (version == 1)
            w.u64(1).u64(2).u32(9).u32(0).u64(0x123456789ull);
        else
            w.u32(1).u32(2).u32(9).u32(0).u32(0x12345678u);
        // 8 reserved bytes, then layer -1 written as an unsigned 16-bit value and read back
        // signed, alternate_group 2, volume 0x0100 and 2 reserved bytes.
        w.zeros(8).u16(static_cast<uint16_t>(-1)).u16(2).u16(0x0100).zeros(2);
        for (int i = 0; i < 9; ++i) w.u32(i);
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

std::vector<uint8_t> mdia_moov(const Build &mdia_children)
{
    // Like track_moov but stops at mdia, so a test can place hdlr, mdhd or minf in any order.
    BoxWriter w;
    w.begin("moov").begin("trak").begin("mdia");
    mdia_children(w);
    w.end().end().end();
    return w.data();
}

TEST(Mp4Moov, MdhdDurationWidths)
{
    Moov m;
    ASSERT_EQ(m.parse(mdia_moov([](BoxWriter &w) {
                  // Version 1: 64-bit times and duration, 32 bytes in all with language and
                  // pre_defined; version 0 needs 20. Those are one more than the 31- and 19-byte
                  // refusal cases.
                  w.begin_full("mdhd", 1, 0).u64(1).u64(2).u32(44100).u64(0x1'0000'0005ull).u16(0x55C4).u16(0).end();
              })),
              ZQ_STATUS_SUCCESS);
    const zq_mp4_mdhd_t *mdhd = m.tree->traks[0]->mdia->mdhd;
    EXPECT_EQ(mdhd->timescale, 44100u);
    EXPECT_EQ(mdhd->duration, 0x1'0000'0005ull);
    // The language field is kept as the raw 16-bit value, not unpacked.
    EXPECT_EQ(mdhd->language, 0x55C4);

    ASSERT_EQ(m.parse(mdia_moov([](BoxWriter &w) {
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
                  // The name ends at the first NUL, and the bytes after it ("junk") are ignored.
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
                  // With no name bytes at all, the name is the empty string rather than null.
                  w.begin_full("hdlr", 0, 0).u32(0).fourcc("soun").zeros(12).end();
              })),
              ZQ_STATUS_SUCCESS);
    EXPECT_STREQ(m.tree->traks[0]->mdia->hdlr->name, "");
}

TEST(Mp4Moov, EditListBothVersions)
{
    BoxWriter w;
    w.begin("moov").begin("trak").begin("edts");
    // Two version 0 entries of 12 bytes each: duration, media_time and two 16-bit rate parts. A
    // media time of 0xFFFFFFFF must read as -1, and a fraction of 0x8000 as -32768, so both fields
    // are signed.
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
    // A version 1 entry takes 20 bytes: 64-bit duration and media time. An all-ones 64-bit time is
    // also -1.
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
    for (uint32_t id : {3u, 1u, 2u})
        w.begin("trak").begin_full("tkhd", 0, 0).u32(0).u32(0).u32(id).zeros(68).end().end();
    w.begin("mvex").begin("mehd").zeros(4).end();
    // 20-byte trex boxes: track ID, description index 1, duration 1024, size ID × 10, flags 0. The
    // second gives a default size of 6 × 10 = 60.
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
    // A thousand empty traks force the track array to grow many times while keeping all entries.
    for (int i = 0; i < 1000; ++i) w.begin("trak").end();
    w.end();
    Moov m;
    ASSERT_EQ(m.parse(w.data()), ZQ_STATUS_SUCCESS);
    EXPECT_EQ(m.tree->trak_count, 1000);
}

TEST(Mp4Moov, SampleEntryAudioFields)
{
    Moov m;
    ASSERT_EQ(m.parse(track_moov("soun",
                                 [](BoxWriter &w) {
                                     w.begin_full("stsd", 0, 0).u32(3);
                                     // The rate field is 16.16 fixed point: 0x1F400000 >> 16 =
                                     // 0x1F40 = 8000. The esds written inside this samr entry is
                                     // not read, since only mp4a entries have their children
                                     // parsed.
                                     sample_entry(w, "samr", 2, 0x1F400000u, [](BoxWriter &e) {
                                         EsdsSpec spec;
                                         esds(e, spec); // not read: only mp4a has children read
                                     });
                                     sample_entry(w, "mp4a", 2, 0xAC440000u, [](BoxWriter &e) {
                                         EsdsSpec spec;
                                         esds(e, spec);
                                     });
                                     // 0xBB80 = 48000. With no children, this entry is exactly 28
                                     // bytes past its header.
                                     sample_entry(w, "mp4a", 1, 0xBB800000u);
                                     w.end();
                                 })),
              ZQ_STATUS_SUCCESS);
    const zq_mp4_stsd_t *stsd = m.stbl()->stsd;
    ASSERT_NE(stsd, nullptr);
    ASSERT_EQ(stsd->entry_count, 3u);
    EXPECT_STREQ(stsd->entries[0]->format, "samr");
    EXPECT_EQ(stsd->entries[0]->samplerate, 8000u);
    EXPECT_EQ(stsd->entries[0]->esds, nullptr);
    EXPECT_EQ(stsd->entries[1]->channelcount, 2);
    EXPECT_EQ(stsd->entries[1]->samplesize, 16);
    EXPECT_EQ(stsd->entries[1]->data_reference_index, 1);
    EXPECT_EQ(stsd->entries[1]->samplerate, 44100u) << "AC 44 00 00 is 44100.0";
    ASSERT_NE(stsd->entries[1]->esds, nullptr);
    EXPECT_EQ(stsd->entries[2]->samplerate, 48000u);
    EXPECT_EQ(stsd->entries[2]->esds, nullptr) << "an entry of exactly hs+28 bytes has no children";
}

TEST(Mp4Moov, EsdsOnlyAsDirectChild)
{
    Moov m;
    ASSERT_EQ(m.parse(track_moov("soun",
                                 [](BoxWriter &w) {
                                     w.begin_full("stsd", 0, 0).u32(1);
                                     sample_entry(w, "mp4a", 1, 16000u << 16, [](BoxWriter &e) {
                                         // The esds sits inside a wave box, one level too deep.
                                         // The entry must still parse, but with no esds.
                                         e.begin("wave");
                                         esds(e, EsdsSpec{});
                                         e.end();
                                     });
                                     w.end();
                                 })),
              ZQ_STATUS_SUCCESS);
    ASSERT_NE(first_entry(m), nullptr);
    EXPECT_EQ(first_entry(m)->esds, nullptr);
}

TEST(Mp4Moov, EsdsDescriptorChain)
{
    EsdsSpec spec;
    // Each size byte carries 7 bits with bit 7 meaning "more", so 80 80 80 22 gives 0x22 = 34 and
    // a 5-byte header (tag plus four size bytes). The outer sizes are not updated to match the
    // longer info, and the parse still succeeds.
    spec.es_size = {0x80, 0x80, 0x80, 0x22};
    // 80 03 gives an info size of 3 with a 3-byte header.
    spec.info_size = {0x80, 0x03};
    spec.info = {0x12, 0x10, 0x56};
    Moov m;
    ASSERT_EQ(m.parse(mp4a_moov(spec)), ZQ_STATUS_SUCCESS);
    const zq_mp4_esds_t *box = first_entry(m)->esds;
    ASSERT_NE(box, nullptr);
    const zq_mp4_es_descriptor_t *es = box->es_descriptor;
    EXPECT_EQ(es->header->tag, 3);
    EXPECT_EQ(es->header->size, 34u);
    EXPECT_EQ(es->header->header_size, 5u);
    EXPECT_EQ(es->ES_ID, 1);
    const zq_mp4_decoder_config_t *config = es->decoder_config;
    EXPECT_EQ(config->objectTypeIndication, 0x40);
    EXPECT_EQ(config->streamType, 0x15);
    EXPECT_EQ(config->bufferSizeDB[2], 0x02);
    EXPECT_EQ(config->maxBitrate, 128000u);
    EXPECT_EQ(config->avgBitrate, 96000u);
    const zq_mp4_decoder_specific_info_t *info = config->decoder_specific_info;
    EXPECT_EQ(info->header->size, 3u);
    EXPECT_EQ(info->header->header_size, 3u);
    EXPECT_EQ(std::vector<uint8_t>(info->data, info->data + 3), (std::vector<uint8_t>{0x12, 0x10, 0x56}));
}

TEST(Mp4Moov, EsdsOptionalFieldsAndFourSizeBytes)
{
    EsdsSpec spec;
    // 0x80 | 0x20 | 0x1F = 0xBF: dependsOn_ES_ID, then OCR_ES_Id, with stream priority 31 in the
    // low bits.
    spec.es_flags = 0x80 | 0x20 | 0x1F; // dependsOn_ES_ID and OCR_ES_Id present, priority 31
    // Bit 7 of the fourth size byte is set, yet no fifth byte is read.
    spec.info_size = {0x80, 0x80, 0x80, 0x82};
    spec.info = {0xAA, 0xBB};
    Moov m;
    ASSERT_EQ(m.parse(mp4a_moov(spec)), ZQ_STATUS_SUCCESS);
    const zq_mp4_es_descriptor_t *es = first_entry(m)->esds->es_descriptor;
    EXPECT_EQ(es->flags, 0xBF);
    EXPECT_EQ(es->dependsOn_ES_ID, 0x0102);
    EXPECT_EQ(es->OCR_ES_Id, 0x0304);
    const zq_mp4_decoder_specific_info_t *info = es->decoder_config->decoder_specific_info;
    EXPECT_EQ(info->header->header_size, 5u);
    ASSERT_EQ(info->header->size, 2u);
    EXPECT_EQ(info->data[0], 0xAA);
    EXPECT_EQ(info->data[1], 0xBB);

    // An empty DecoderSpecificInfo still has a data buffer.
    spec.info_size = {0x00};
    spec.info = {};
    ASSERT_EQ(m.parse(mp4a_moov(spec)), ZQ_STATUS_SUCCESS);
    info = first_entry(m)->esds->es_descriptor->decoder_config->decoder_specific_info;
    EXPECT_EQ(info->header->size, 0u);
    EXPECT_NE(info->data, nullptr);
}

TEST(Mp4Moov, EsdsRefusals)
{
    struct Case {
        const char *name;
        std::function<void(EsdsSpec &)> change;
    };
    // Each case changes one field of the otherwise valid default spec, so the refusal is due to
    // that change alone.
    const Case cases[] = {
        {"first tag not 3", [](EsdsSpec &s) { s.es_tag = 4; }},
        {"URL_Flag set", [](EsdsSpec &s) { s.es_flags = 0x40; }},
        {"second tag not 4", [](EsdsSpec &s) { s.config_tag = 5; }},
        {"third tag not 5", [](EsdsSpec &s) { s.info_tag = 6; }},
        {"info bytes past the box", [](EsdsSpec &s) { s.info_size = {0x09}; s.sl_config = false; }},
        {"size bytes past the box", [](EsdsSpec &s) { s.info_size = {0x80, 0x80}; s.info = {}; s.sl_config = false; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EsdsSpec spec;
        c.change(spec);
        Moov m;
        EXPECT_EQ(m.parse(mp4a_moov(spec)), ZQ_STATUS_INVALID_ARGUMENT);
    }
    // Every cut of a valid esds fails inside the box, never past it.
    EsdsSpec spec;
    // Without the SL bytes, every cut below the full length removes bytes that a descriptor
    // declares.
    spec.sl_config = false;
    BoxWriter whole;
    esds(whole, spec);
    // Cuts start at 12, just past the box header with its version and flags, and run up to one
    // byte short of the whole box.
    for (size_t cut = 12; cut < whole.size(); ++cut) {
        SCOPED_TRACE(cut);
        std::vector<uint8_t> bytes(whole.data().begin(), whole.data().begin() + cut);
        // Rewrites the low byte of the big-endian size, so each truncated esds declares exactly
        // its cut length. One byte suffices because the whole box is far under 256 bytes.
        bytes[3] = static_cast<uint8_t>(cut);
        Moov m;
        EXPECT_EQ(m.parse(track_moov("soun",
                                     [&](BoxWriter &w) {
                                         w.begin_full("stsd", 0, 0).u32(1);
                                         sample_entry(w, "mp4a", 1, 0, [&](BoxWriter &e) { e.bytes(bytes); });
                                         w.end();
                                     })),
                  ZQ_STATUS_INVALID_ARGUMENT);
    }
}

TEST(Mp4Moov, HandlerDecidesWhetherStsdIsRead)
{
    const auto broken_stsd = [](BoxWriter &w) {
        // Declares five entries but holds one 4-byte mp4a, which is malformed. The stsc that
        // follows shows that the rest of stbl is still read.
        w.begin_full("stsd", 0, 0).u32(5).begin("mp4a").zeros(4).end().end();
        w.begin_full("stsc", 0, 0).u32(0).end();
    };
    Moov m;
    // Under a "vide" handler, stsd is skipped entirely, so the broken table passes and stsd stays
    // null. Under "soun", the same bytes are refused.
    ASSERT_EQ(m.parse(track_moov("vide", broken_stsd)), ZQ_STATUS_SUCCESS);
    EXPECT_EQ(m.stbl()->stsd, nullptr);
    EXPECT_NE(m.stbl()->stsc, nullptr);
    EXPECT_EQ(m.parse(track_moov("soun", broken_stsd)), ZQ_STATUS_INVALID_ARGUMENT);
}

TEST(Mp4Moov, MinfBeforeHdlr)
{
    BoxWriter w;
    // A minf met before any hdlr is a runtime error, not an invalid argument.
    w.begin("moov").begin("trak").begin("mdia").begin("minf").end();
    hdlr(w, "soun");
    w.end().end().end();
    Moov m;
    EXPECT_EQ(m.parse(w.data()), ZQ_STATUS_RUNTIME_ERROR);

    // The handler known when the minf is met decides; a later hdlr replaces the record.
    BoxWriter later;
    later.begin("moov").begin("trak").begin("mdia");
    hdlr(later, "vide");
    // The stsd is an empty but valid table. It stays null only because "vide" was the handler when
    // the minf was parsed.
    later.begin("minf").begin("stbl").begin_full("stsd", 0, 0).u32(0).end().end().end();
    hdlr(later, "soun");
    later.end().end().end();
    ASSERT_EQ(m.parse(later.data()), ZQ_STATUS_SUCCESS);
    EXPECT_STREQ(m.tree->traks[0]->mdia->hdlr->handler_type, "soun");
    EXPECT_EQ(m.stbl()->stsd, nullptr);
}

TEST(Mp4Moov, SampleSizes)
{
    Moov m;
    // A nonzero constant size is expanded into the entry table: 1000 for each of the 3 samples.
    ASSERT_EQ(m.parse(track_moov("soun", [](BoxWriter &w) { w.begin_full("stsz", 0, 0).u32(1000).u32(3).end(); })),
              ZQ_STATUS_SUCCESS);
    zq_mp4_stsz_t *stsz = m.stbl()->stsz;
    EXPECT_EQ(stsz->sample_size, 1000u);
    ASSERT_EQ(stsz->sample_count, 3u);
    EXPECT_EQ(std::vector<uint32_t>(stsz->entry_size, stsz->entry_size + 3), (std::vector<uint32_t>{1000, 1000, 1000}));

    ASSERT_EQ(m.parse(track_moov("soun",
                                 [](BoxWriter &w) { w.begin_full("stsz", 0, 0).u32(0).u32(2).u32(7).u32(0x10000).end(); })),
              ZQ_STATUS_SUCCESS);
    stsz = m.stbl()->stsz;
    EXPECT_EQ(std::vector<uint32_t>(stsz->entry_size, stsz->entry_size + 2), (std::vector<uint32_t>{7, 0x10000}));

    struct Compact {
        uint8_t field_size;
        uint32_t count;
        std::vector<uint8_t> table;
        std::vector<uint32_t> sizes;
    };
    // 4-bit entries are read high nibble first: 0x12 0x30 gives 1, 2, 3 and 0xF0 0x0E gives 15, 0,
    // 0, 14. 16-bit entries are big-endian: FF FE is 65534. A field size of 12 passes only with a
    // count of zero.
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
                                         w.begin_full("stz2", 0, 0).zeros(3).u8(c.field_size).u32(c.count).bytes(c.table).end();
                                     })),
                  ZQ_STATUS_SUCCESS);
        stsz = m.stbl()->stsz;
        EXPECT_STREQ(stsz->header->type, "stz2");
        // stz2 always reports a sample_size of zero, with the type kept as "stz2" so callers can
        // tell the boxes apart.
        EXPECT_EQ(stsz->sample_size, 0u);
        ASSERT_EQ(stsz->sample_count, c.count);
        EXPECT_EQ(std::vector<uint32_t>(stsz->entry_size, stsz->entry_size + c.count), c.sizes);
    }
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
                                     // stsc entries are three words each: first chunk, samples per
                                     // chunk and description index. Here they are (1, 4, 1) and
                                     // (3, 2, 1).
                                     w.begin_full("stsc", 0, 0).u32(2).u32(1).u32(4).u32(1).u32(3).u32(2).u32(1).end();
                                     // 32-bit offsets are widened into the same 64-bit array that
                                     // co64 fills.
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
    EXPECT_EQ(stco->chunk_offset[0], 4294967295ull);

    ASSERT_EQ(m.parse(track_moov("soun",
                                 [](BoxWriter &w) {
                                     w.begin_full("stco", 0, 0).u32(1).u32(8).end();
                                     // co64 replaces the earlier stco record.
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
                                     // Zero-count tables still parse. The stsc keeps a non-null
                                     // first_chunk array even with no entries.
                                     w.begin_full("stsz", 0, 0).u32(0).u32(0).end();
                                 })),
              ZQ_STATUS_SUCCESS);
    EXPECT_EQ(m.stbl()->stsc->entry_count, 0u);
    EXPECT_NE(m.stbl()->stsc->first_chunk, nullptr);
    EXPECT_EQ(m.stbl()->stco->entry_count, 0u);
    EXPECT_EQ(m.stbl()->stsz->sample_count, 0u);
}

TEST(Mp4Moov, ChildWalkBounds)
{
    Moov m;
    // A size-0 child takes the rest of its parent and ends the walk.
    BoxWriter zero;
    // The inner bytes are trak (8), then a trak of size 0, then another 8-byte trak. The size-0
    // trak swallows the last one, so the moov sees two traks and the second is 8 + 8 = 16 bytes.
    zero.begin("moov").begin("trak").end().u32(0).fourcc("trak").begin("trak").end().end();
    ASSERT_EQ(m.parse(zero.data()), ZQ_STATUS_SUCCESS);
    ASSERT_EQ(m.tree->trak_count, 2);
    EXPECT_EQ(m.tree->traks[1]->header->size, 16u) << "the second trak holds the third as an unknown child";

    BoxWriter overlong;
    // The free box declares 9 bytes but only its 8-byte header remains in the moov.
    overlong.begin("moov").begin("trak").end().u32(9).fourcc("free").end();
    EXPECT_EQ(m.parse(overlong.data()), ZQ_STATUS_INVALID_ARGUMENT);

    BoxWriter small;
    // A declared size of 7 is smaller than a box header.
    small.begin("moov").u32(7).fourcc("free").end();
    EXPECT_EQ(m.parse(small.data()), ZQ_STATUS_INVALID_ARGUMENT);

    BoxWriter leftover; // fewer than 8 bytes left for a header
    // After the trak, 4 bytes remain, too few for another child header, and they are not ignored.
    leftover.begin("moov").begin("trak").end().zeros(4).end();
    EXPECT_EQ(m.parse(leftover.data()), ZQ_STATUS_INVALID_ARGUMENT);

    // A moov handed more bytes than it declares ignores the rest.
    BoxWriter tail;
    // The 7 bytes after the moov's declared end are never read.
    tail.begin("moov").begin("trak").end().end().u32(3).fourcc("junk");
    ASSERT_EQ(m.parse(tail.data()), ZQ_STATUS_SUCCESS);
    EXPECT_EQ(m.tree->trak_count, 1);

    // A moov whose size runs past the bytes held.
    std::vector<uint8_t> cut = tail.data();
    // The moov declares 16 bytes (its header plus an 8-byte trak), but only 12 are present.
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
    const auto in_moov = [](const Build &b) {
        BoxWriter w;
        w.begin("moov");
        b(w);
        w.end();
        return w.data();
    };
    // Helpers place a box directly in moov, in a bare trak, or in a sound track's stbl, so each
    // case lists only the faulty box.
    const auto in_trak = [&](const Build &b) { return in_moov([&](BoxWriter &w) { w.begin("trak"); b(w); w.end(); }); };
    const auto in_stbl = [](const Build &b) { return track_moov("soun", b); };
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
             // The first entry is valid. The second claims 100 bytes while only 36 follow, and the
             // stsd ends there.
             w.begin_full("stsd", 0, 0).u32(2);
             sample_entry(w, "mp4a", 1, 0);
             // Built by hand so the entry's declared size can exceed the bytes actually written.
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
    // Every case must fail as an invalid argument, not as a runtime error or an allocation
    // failure.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Moov m;
        EXPECT_EQ(m.parse(c.moov), ZQ_STATUS_INVALID_ARGUMENT);
    }
}

TEST(Mp4Moov, UniformSampleCountAtTheLimit)
{
    Moov m;
    // A constant size with exactly 2^24 samples is the largest count accepted. It is expanded in
    // full, so the last of the 2^24 entries reads 32.
    ASSERT_EQ(m.parse(track_moov("soun", [](BoxWriter &w) { w.begin_full("stsz", 0, 0).u32(32).u32(1u << 24).end(); })),
              ZQ_STATUS_SUCCESS);
    EXPECT_EQ(m.stbl()->stsz->sample_count, 1u << 24);
    EXPECT_EQ(m.stbl()->stsz->entry_size[(1u << 24) - 1], 32u);
}

TEST(Mp4Moov, UniformSampleCountsBoundedOverTracks)
{
    // Two sound tracks, each with a constant-size stsz of `each` samples, to show that the sample
    // limit counts across the whole movie.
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
    // (2^23 + 1) × 2 = 2^24 + 2 exceeds the 2^24 limit, while 2^23 × 2 = 2^24 exactly is accepted.
    EXPECT_EQ(m.parse(two_tracks((1u << 23) + 1)), ZQ_STATUS_INVALID_ARGUMENT);
    ASSERT_EQ(m.parse(two_tracks(1u << 23)), ZQ_STATUS_SUCCESS);
    EXPECT_EQ(m.tree->trak_count, 2);
}

TEST(Mp4Moov, FailureInsideOneTrackFailsTheMovie)
{
    BoxWriter w;
    w.begin("moov").begin("trak").end();
    // The first track is valid, but the second has a minf without an hdlr. Its runtime error fails
    // the whole parse.
    w.begin("trak").begin("mdia").begin("minf").end().end().end().end();
    Moov m;
    EXPECT_EQ(m.parse(w.data()), ZQ_STATUS_RUNTIME_ERROR);
}

TEST(Mp4Moov, AllocationFailuresOnSyntheticTree)
{
    EsdsSpec spec;
    std::vector<uint8_t> bytes = track_moov("soun", [&](BoxWriter &w) {
        w.begin_full("stsd", 0, 0).u32(2);
        // Two esds in one entry, a second entry of another format, both stz2 and stsz-style
        // tables, and both chunk-offset boxes make many allocation points. The helper sees more
        // than 20 of them during one parse.
        sample_entry(w, "mp4a", 2, 0xAC440000u, [&](BoxWriter &e) { esds(e, spec); esds(e, spec); });
        sample_entry(w, "samr", 1, 0x1F400000u);
        w.end();
        w.begin_full("stsc", 0, 0).u32(1).u32(1).u32(1).u32(1).end();
        // One byte holds the two 4-bit entries 1 and 2.
        w.begin_full("stz2", 0, 0).zeros(3).u8(4).u32(2).u8(0x12).end();
        w.begin_full("stco", 0, 0).u32(1).u32(100).end();
        w.begin_full("co64", 0, 0).u32(1).u64(200).end();
    });
    const int64_t allocations = zqtest::expect_allocation_failures_handled([&] {
        Moov m;
        return m.parse(bytes);
    });
    EXPECT_GT(allocations, 20);
}

} // namespace
