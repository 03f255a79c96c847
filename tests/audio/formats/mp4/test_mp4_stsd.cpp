// Audio sample descriptions: the sample-entry fields and the esds descriptor
// chain with its bounds.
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

// The stsd declares three entries. Each entry's 16.16 fixed-point rate is read back through its
// upper 16 bits, so 0x1F400000 gives 0x1F40, which is 8000. Only the middle entry is expected to
// get an esds: the first has one but is not mp4a, and the last has no bytes after its fixed
// fields.
TEST(Mp4Moov, SampleEntryAudioFields)
{
    Moov m;
    ASSERT_EQ(m.parse(track_moov("soun",
                                 [](BoxWriter &w) {
                                     // The full box has version 0 and flags 0, then the entry
                                     // count 3. That count must match the three sample_entry calls
                                     // below, or the entry_count assertion fails.
                                     w.begin_full("stsd", 0, 0).u32(3);
                                     // The second argument 2 is what the test later reads back as
                                     // channelcount for the mp4a entry written the same way.
                                     sample_entry(w, "samr", 2, 0x1F400000u, [](BoxWriter &e) {
                                         EsdsSpec spec;
                                         esds(e, spec); // not read: only mp4a has children read
                                     });
                                     sample_entry(w, "mp4a", 2, 0xAC440000u, [](BoxWriter &e) {
                                         EsdsSpec spec;
                                         esds(e, spec);
                                     });
                                     // With no child callback, this entry ends right after its
                                     // fixed audio fields. 0xBB80 is 48000.
                                     sample_entry(w, "mp4a", 1, 0xBB800000u);
                                     w.end();
                                 })),
              ZQ_STATUS_SUCCESS);
    // The entries are dereferenced only after these two ASSERTs, so a failed parse stops the test
    // instead of crashing it.
    const zq_mp4_stsd_t *stsd = m.stbl()->stsd;
    ASSERT_NE(stsd, nullptr);
    ASSERT_EQ(stsd->entry_count, 3u);
    EXPECT_STREQ(stsd->entries[0]->format, "samr");
    EXPECT_EQ(stsd->entries[0]->samplerate, 8000u);
    EXPECT_EQ(stsd->entries[0]->esds, nullptr);
    EXPECT_EQ(stsd->entries[1]->channelcount, 2);
    EXPECT_EQ(stsd->entries[1]->samplesize, 16);
    EXPECT_EQ(stsd->entries[1]->data_reference_index, 1);
    // 0xAC44 is 44100; the low 16 bits hold the fraction, which is zero here.
    EXPECT_EQ(stsd->entries[1]->samplerate, 44100u) << "AC 44 00 00 is 44100.0";
    ASSERT_NE(stsd->entries[1]->esds, nullptr);
    EXPECT_EQ(stsd->entries[2]->samplerate, 48000u);
    EXPECT_EQ(stsd->entries[2]->esds, nullptr) << "an entry of exactly hs+28 bytes has no children";
}

// The esds sits inside a wave box within the mp4a entry. The parser looks only at the entry's
// direct children, so the entry's esds stays null.
TEST(Mp4Moov, EsdsOnlyAsDirectChild)
{
    Moov m;
    ASSERT_EQ(m.parse(track_moov("soun",
                                 [](BoxWriter &w) {
                                     w.begin_full("stsd", 0, 0).u32(1);
                                     // Shifting by 16 places 16000 in the integer half of the
                                     // 16.16 rate field.
                                     sample_entry(w, "mp4a", 1, 16000u << 16, [](BoxWriter &e) {
                                         e.begin("wave");
                                         esds(e, EsdsSpec{});
                                         e.end();
                                     });
                                     w.end();
                                 })),
              ZQ_STATUS_SUCCESS);
    ASSERT_NE(m.first_entry(), nullptr);
    EXPECT_EQ(m.first_entry()->esds, nullptr);
}

// Descriptor sizes use 7 bits per byte, and a set high bit means another size byte follows. 0x80
// 0x80 0x80 0x22 adds up to 34, and header_size is 1 tag byte plus 4 size bytes, so 5. 0x80 0x03
// gives size 3 with header_size 3.
TEST(Mp4Moov, EsdsDescriptorChain)
{
    EsdsSpec spec;
    spec.es_size = {0x80, 0x80, 0x80, 0x22};
    spec.info_size = {0x80, 0x03};
    spec.info = {0x12, 0x10, 0x56};
    Moov m;
    ASSERT_EQ(m.parse(mp4a_moov(spec)), ZQ_STATUS_SUCCESS);
    const zq_mp4_esds_t *box = m.first_entry()->esds;
    ASSERT_NE(box, nullptr);
    const zq_mp4_es_descriptor_t *es = box->es_descriptor;
    // Tags 3, 4 and 5 are the ES, DecoderConfig and DecoderSpecificInfo descriptors that the
    // parser requires, in that order.
    EXPECT_EQ(es->header->tag, 3);
    EXPECT_EQ(es->header->size, 34u);
    EXPECT_EQ(es->header->header_size, 5u);
    // ES_ID, objectTypeIndication, streamType, bufferSizeDB and the bitrates all come from
    // EsdsSpec defaults, since this test changes only sizes and info bytes.
    EXPECT_EQ(es->ES_ID, 1);
    const zq_mp4_decoder_config_t *config = es->decoder_config;
    EXPECT_EQ(config->objectTypeIndication, 0x40);
    EXPECT_EQ(config->streamType, 0x15);
    // bufferSizeDB is kept as its three raw bytes, and index 2 is the last one.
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
    // With bit 7 and bit 5 set, two 16-bit ids follow the flags byte. The low five bits, 0x1F, are
    // the priority, and together they make 0xBF.
    spec.es_flags = 0x80 | 0x20 | 0x1F; // dependsOn_ES_ID and OCR_ES_Id present, priority 31
    // Bit 7 of the fourth size byte is set, yet no fifth byte is read.
    spec.info_size = {0x80, 0x80, 0x80, 0x82};
    // The fourth size byte 0x82 contributes its low 7 bits, 2, so size is 2. header_size is 1 plus
    // 4, so 5.
    spec.info = {0xAA, 0xBB};
    Moov m;
    ASSERT_EQ(m.parse(mp4a_moov(spec)), ZQ_STATUS_SUCCESS);
    const zq_mp4_es_descriptor_t *es = m.first_entry()->esds->es_descriptor;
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
    // The same Moov object parses a second file, and the checks below read that second parse's
    // results.
    ASSERT_EQ(m.parse(mp4a_moov(spec)), ZQ_STATUS_SUCCESS);
    info = m.first_entry()->esds->es_descriptor->decoder_config->decoder_specific_info;
    EXPECT_EQ(info->header->size, 0u);
    EXPECT_NE(info->data, nullptr);
}

// Each case changes one field of an otherwise valid default EsdsSpec and expects INVALID_ARGUMENT,
// not a read beyond the box.
TEST(Mp4Moov, EsdsRefusals)
{
    struct Case {
        const char *name;
        std::function<void(EsdsSpec &)> change;
    };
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
    // Without the SLConfig descriptor, the DecoderSpecificInfo ends the box, so the size-overrun
    // cases and the cuts below reach the box's last byte.
    spec.sl_config = false;
    BoxWriter whole;
    esds(whole, spec);
    // The loop starts at 12, the 8-byte box header plus 4 bytes of version and flags. Each longer
    // prefix is then tried, up to one byte short of the whole box.
    for (size_t cut = 12; cut < whole.size(); ++cut) {
        SCOPED_TRACE(cut);
        std::vector<uint8_t> bytes(whole.data().begin(), whole.data().begin() + cut);
        // Byte 3 is the low byte of the big-endian box size. Rewriting it makes the esds claim
        // exactly its truncated length, which assumes the box is under 256 bytes so the upper size
        // bytes stay zero.
        bytes[3] = static_cast<uint8_t>(cut);
        Moov m;
        EXPECT_EQ(m.parse(track_moov("soun",
                                     [&](BoxWriter &w) {
                                         w.begin_full("stsd", 0, 0).u32(1);
                                         // The truncated esds goes in as raw child bytes of an
                                         // mp4a entry whose rate is 0.
                                         sample_entry(w, "mp4a", 1, 0, [&](BoxWriter &e) { e.bytes(bytes); });
                                         w.end();
                                     })),
                  ZQ_STATUS_INVALID_ARGUMENT);
    }
}

} // namespace
