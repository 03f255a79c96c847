/*
 * Owns a parsed moov tree for a test and writes the nested boxes of a movie box, from a handler
 * box and sample entries down to an esds with its descriptors. Each builder appends to a BoxWriter
 * between matching begin and end calls. Callers supply deeper content through Build callbacks,
 * which run while the enclosing box is still open.
 */
#include "support/mp4_boxes.h"

#include <gtest/gtest.h>

namespace zqtest {

zq_status_t ParsedMoov::parse(const std::vector<uint8_t> &bytes)
{
    // Freeing the earlier tree lets one object parse more than once.
    zq_mp4_moov_delete(tree);
    // A non-null marker, so the expectation below can tell a parser that cleared its output on
    // failure from one that left it untouched.
    tree = reinterpret_cast<zq_mp4_moov_t *>(1);
    const zq_status_t status = zq_mp4_parse_moov(bytes.data(), bytes.size(), &tree);
    if (status != ZQ_STATUS_SUCCESS) {
        EXPECT_EQ(tree, nullptr) << "nothing is handed out on failure";
        tree = nullptr;
    }
    return status;
}

zq_mp4_stbl_t *ParsedMoov::stbl(int track) const
{
    if (!tree || track >= tree->trak_count) return nullptr;
    const zq_mp4_trak_t *trak = tree->traks[track];
    if (!trak->mdia || !trak->mdia->minf) return nullptr;
    return trak->mdia->minf->stbl;
}

const zq_mp4_sample_entry_t *ParsedMoov::first_entry() const
{
    const zq_mp4_stbl_t *table = stbl();
    if (!table || !table->stsd || table->stsd->entry_count == 0) return nullptr;
    return table->stsd->entries[0];
}

void hdlr(BoxWriter &w, const char *handler, const char *name)
{
    // Writes a zero pre_defined field, the handler type and twelve reserved zero bytes, then the
    // name with its terminating zero.
    w.begin_full("hdlr", 0, 0).u32(0).fourcc(handler).zeros(12);
    for (const char *c = name; *c; ++c) w.u8(static_cast<uint8_t>(*c));
    w.u8(0).end();
}

std::vector<uint8_t> track_moov(const char *handler, const Build &stbl_children)
{
    BoxWriter w;
    w.begin("moov").begin("trak").begin("mdia");
    hdlr(w, handler);
    w.begin("minf").begin("stbl");
    stbl_children(w);
    // Closes stbl, minf, mdia, trak and moov, innermost first.
    w.end().end().end().end().end();
    return w.data();
}

std::vector<uint8_t> mdia_moov(const Build &mdia_children)
{
    BoxWriter w;
    w.begin("moov").begin("trak").begin("mdia");
    mdia_children(w);
    w.end().end().end();
    return w.data();
}

void sample_entry(BoxWriter &w, const char *format, uint16_t channels, uint32_t rate_field, const Build &children)
{
    // Writes six reserved zeros, data reference index 1 and eight zeros. Then come the channel
    // count, a sample size of 16 and two zero fields before the rate.
    w.begin(format).zeros(6).u16(1).zeros(8).u16(channels).u16(16).u16(0).u16(0).u32(rate_field);
    if (children) children(w);
    w.end();
}

void esds(BoxWriter &w, const EsdsSpec &s)
{
    w.begin_full("esds", 0, 0);
    w.u8(s.es_tag).bytes(s.es_size).u16(1).u8(s.es_flags);
    if (s.es_flags & 0x80) w.u16(0x0102);
    if (s.es_flags & 0x40) w.u8(3).fourcc("a://");
    if (s.es_flags & 0x20) w.u16(0x0304);
    w.u8(s.config_tag).bytes(s.config_size).u8(0x40).u8(0x15).bytes({0x00, 0x01, 0x02}).u32(128000).u32(96000);
    w.u8(s.info_tag).bytes(s.info_size).bytes(s.info);
    if (s.sl_config) w.bytes({0x06, 0x01, 0x02});
    w.end();
}

std::vector<uint8_t> mp4a_moov(const EsdsSpec &spec)
{
    return track_moov("soun", [&](BoxWriter &w) {
        w.begin_full("stsd", 0, 0).u32(1);
        sample_entry(w, "mp4a", 2, 44100u << 16, [&](BoxWriter &e) { esds(e, spec); });
        w.end();
    });
}

} // namespace zqtest
