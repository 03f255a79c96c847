// The top-level walk over a file: which boxes it reads, where it stops, and
// 64-bit positions.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>

#include "audio/formats/mp4/mp4_file.h"
#include "support/alloc_walk.h"
#include "support/box_writer.h"
#include "support/mp4_boxes.h"
#include "support/temp_file.h"

using zqtest::BoxWriter;

namespace {

struct Walk {
    zq_mp4_file_t *tree = nullptr;
    ~Walk() { zq_mp4_file_delete(tree); }
    zq_status_t run(FILE *file)
    {
        zq_mp4_file_delete(tree);
        tree = reinterpret_cast<zq_mp4_file_t *>(1);
        const zq_status_t status = zq_mp4_parse_file(file, &tree);
        if (status != ZQ_STATUS_SUCCESS) {
            EXPECT_EQ(tree, nullptr) << "nothing is handed out on failure";
            tree = nullptr;
        }
        return status;
    }
    zq_status_t run(const std::string &path)
    {
        FILE *file = std::fopen(path.c_str(), "rb");
        EXPECT_NE(file, nullptr) << path;
        if (!file) return ZQ_STATUS_IO_ERROR;
        const zq_status_t status = run(file);
        std::fclose(file);
        return status;
    }
    zq_status_t run(const std::vector<uint8_t> &bytes)
    {
        zqtest::TempFile temp(bytes, ".mp4");
        return run(temp.path());
    }
};

void ftyp(BoxWriter &w) { w.begin("ftyp").fourcc("isom").u32(0x200).fourcc("mp41").end(); }

void moov(BoxWriter &w, uint32_t track_id = 1)
{
    // A one-track moov whose version-0 tkhd holds creation and modification times of 0, the given
    // track_ID and 68 zero bytes. That is 80 bytes after version and flags, the least a version-0
    // tkhd accepts, as the 79-byte refusal in the moov tests shows.
    w.begin("moov").begin("trak").begin_full("tkhd", 0, 0).u32(0).u32(0).u32(track_id).zeros(68).end().end().end();
}

// A minimal fragment. The mfhd carries the given sequence number and the tfhd sets only the
// default-base-is-moof flag with track_ID 1. The trun's flags 0x201 give a data offset of 16 and
// one per-sample size of 4.
void moof(BoxWriter &w, uint32_t sequence)
{
    w.begin("moof").begin_full("mfhd", 0, 0).u32(sequence).end();
    w.begin("traf").begin_full("tfhd", 0, 0x020000).u32(1).end();
    w.begin_full("trun", 0, 0x000201).u32(1).u32(16).u32(4).end().end().end();
}

// The payload plus the 8-byte compact header, since the 32-bit size form is used.
void mdat(BoxWriter &w, size_t payload) { w.begin("mdat").zeros(payload).end(); }

struct FixtureCase {
    const char *name;
    uint32_t timescale;
    const char *format;
    uint16_t channels;
    uint32_t rate;
    std::vector<uint8_t> asc_start;
    uint32_t sample_count;
    int64_t media_time; // of the single edit; -2 when the track has no edit list
    // Number of top-level moof boxes the walk must report; the sequence numbers checked below run
    // 1 to this count.
    int moofs;
};

// Each fixture is checked against a separate list of top-level boxes taken from the raw bytes.
// This lets offsets held in the tree be compared with where the boxes really lie.
TEST(Mp4File, Fixtures)
{
    const FixtureCase cases[] = {
        // ffmpeg writes the template channelcount 2 into every sample entry;
        // the AudioSpecificConfig carries the real layout.
        {"mp4_aac_16k_mono.m4a", 16000, "mp4a", 2, 16000, {0x14, 0x08}, 17, 1024, 0},
        {"mp4_aac_44k_stereo.mp4", 44100, "mp4a", 2, 44100, {0x12, 0x10}, 45, 1024, 0},
        {"mp4_aac_48k_frag.mp4", 48000, "mp4a", 2, 48000, {0x11, 0x88}, 0, -2, 4},
        {"mp4_amr_8k.3gp", 8000, "samr", 2, 8000, {}, 51, 50, 0},
    };
    for (const FixtureCase &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = zqtest::fixture_path(c.name);
        const std::vector<uint8_t> bytes = zqtest::read_file(path);
        const std::vector<zqtest::TopLevelBox> boxes = zqtest::top_level_boxes(bytes);
        Walk walk;
        ASSERT_EQ(walk.run(path), ZQ_STATUS_SUCCESS);
        const zq_mp4_moov_t *moov = walk.tree->moov;
        ASSERT_NE(moov, nullptr);
        ASSERT_EQ(moov->trak_count, 1);
        const zq_mp4_mdia_t *mdia = moov->traks[0]->mdia;
        ASSERT_NE(mdia, nullptr);
        EXPECT_STREQ(mdia->hdlr->handler_type, "soun");
        EXPECT_EQ(mdia->mdhd->timescale, c.timescale);
        const zq_mp4_stbl_t *stbl = mdia->minf->stbl;
        ASSERT_NE(stbl->stsd, nullptr);
        ASSERT_EQ(stbl->stsd->entry_count, 1u);
        const zq_mp4_sample_entry_t *entry = stbl->stsd->entries[0];
        EXPECT_STREQ(entry->format, c.format);
        EXPECT_EQ(entry->channelcount, c.channels);
        EXPECT_EQ(entry->samplerate, c.rate);
        if (c.asc_start.empty()) {
            EXPECT_EQ(entry->esds, nullptr);
        } else {
            ASSERT_NE(entry->esds, nullptr);
            const zq_mp4_es_descriptor_t *es = entry->esds->es_descriptor;
            // One tag byte plus four size bytes make the header_size of 5.
            EXPECT_EQ(es->header->header_size, 5u) << "ffmpeg writes 4-byte descriptor sizes";
            EXPECT_EQ(es->decoder_config->objectTypeIndication, 0x40);
            const zq_mp4_decoder_specific_info_t *info = es->decoder_config->decoder_specific_info;
            // Guards the two reads of data below; a shorter config would be indexed past what was
            // parsed.
            ASSERT_GE(info->header->size, 2u);
            EXPECT_EQ(info->data[0], c.asc_start[0]);
            EXPECT_EQ(info->data[1], c.asc_start[1]);
        }
        ASSERT_NE(stbl->stsz, nullptr);
        EXPECT_EQ(stbl->stsz->sample_count, c.sample_count);
        // The -2 selects the fragmented fixture, whose track has no edts at all. It cannot be -1,
        // because an elst reports an empty edit as media_time -1 (see EditListBothVersions).
        if (c.media_time == -2) {
            EXPECT_EQ(moov->traks[0]->edts, nullptr);
        } else {
            ASSERT_EQ(moov->traks[0]->edts->elst->entry_count, 1u);
            EXPECT_EQ(moov->traks[0]->edts->elst->media_time[0], c.media_time);
        }

        // Single-chunk files: the chunk starts in the mdat payload and the
        // sample sizes add up to it.
        if (c.sample_count > 0) {
            uint64_t total = 0;
            // Summed in 64 bits so that many 32-bit sizes cannot wrap.
            for (uint32_t i = 0; i < stbl->stsz->sample_count; ++i) total += stbl->stsz->entry_size[i];
            ASSERT_EQ(stbl->stco->entry_count, 1u);
            for (const zqtest::TopLevelBox &box : boxes)
                if (box.type == "mdat") {
                    // The check assumes the compact 8-byte mdat header: the first payload byte is
                    // at offset + 8 and the payload holds size - 8 bytes. For example, an mdat at
                    // 40 of size 1000 gives a chunk offset of 48 and 992 bytes of samples.
                    EXPECT_EQ(stbl->stco->chunk_offset[0], box.offset + 8);
                    EXPECT_EQ(total, box.size - 8);
                }
        }

        ASSERT_EQ(walk.tree->moof_count, c.moofs);
        int moof_index = 0;
        // Pairs the k-th moof in file order with moofs[k]. So recorded positions (the byte offset
        // of each box start) and sequence numbers 1, 2, ... must both follow file order.
        for (const zqtest::TopLevelBox &box : boxes) {
            if (box.type != "moof") continue;
            const zq_mp4_moof_t *moof = walk.tree->moofs[moof_index++];
            EXPECT_EQ(moof->position, static_cast<int64_t>(box.offset));
            EXPECT_EQ(moof->mfhd->sequence_number, static_cast<uint32_t>(moof_index));
        }
        // A fragmented file must carry an mvex whose single trex names track 1.
        if (c.moofs > 0) {
            ASSERT_NE(moov->mvex, nullptr);
            ASSERT_EQ(moov->mvex->trex_count, 1);
            EXPECT_EQ(moov->mvex->trexs[0]->track_ID, 1u);
        }
    }
}

// Each fixture is parsed again and again under injected allocation failures. The helper returns an
// allocation count, which must exceed 30 to show the walk really built a tree.
TEST(Mp4File, AllocationFailuresOverFixtures)
{
    for (const char *name : {"mp4_aac_16k_mono.m4a", "mp4_aac_48k_frag.mp4", "mp4_amr_8k.3gp"}) {
        SCOPED_TRACE(name);
        const std::string path = zqtest::fixture_path(name);
        FILE *file = std::fopen(path.c_str(), "rb");
        ASSERT_NE(file, nullptr);
        const int64_t allocations = zqtest::expect_allocation_failures_handled([&] {
            // Every pass reads the same FILE, and the walk starts at the current position (see
            // WalkStartsAtTheCurrentPosition). Without the rewind, the second pass would begin at
            // end of file and find no boxes.
            std::rewind(file);
            zq_mp4_file_t *tree = nullptr;
            const zq_status_t status = zq_mp4_parse_file(file, &tree);
            if (status != ZQ_STATUS_SUCCESS) {
                EXPECT_EQ(tree, nullptr);
            }
            // Deleting unconditionally relies on a failed parse leaving tree null, which the check
            // above asserts.
            zq_mp4_file_delete(tree);
            return status;
        });
        EXPECT_GT(allocations, 30);
        std::fclose(file);

        // The moov parse alone, over the box cut from the fixture.
        const std::vector<uint8_t> box = zqtest::cut_top_level_box(zqtest::read_file(path), "moov");
        ASSERT_FALSE(box.empty());
        zqtest::expect_allocation_failures_handled([&] {
            zq_mp4_moov_t *moov = nullptr;
            const zq_status_t status = zq_mp4_parse_moov(box.data(), box.size(), &moov);
            zq_mp4_moov_delete(moov);
            return status;
        });
    }
}

TEST(Mp4File, LayoutsThatSucceed)
{
    Walk walk;
    BoxWriter plain;
    ftyp(plain);
    moov(plain);
    mdat(plain, 40);
    // An ftyp, a moov and a 48-byte mdat, the ordinary unfragmented layout.
    ASSERT_EQ(walk.run(plain.data()), ZQ_STATUS_SUCCESS);
    EXPECT_NE(walk.tree->moov, nullptr);
    EXPECT_EQ(walk.tree->moof_count, 0);

    BoxWriter no_moov;
    ftyp(no_moov);
    mdat(no_moov, 4);
    ASSERT_EQ(walk.run(no_moov.data()), ZQ_STATUS_SUCCESS);
    EXPECT_EQ(walk.tree->moov, nullptr);

    // An empty file is a valid walk over zero boxes: success with no moov.
    ASSERT_EQ(walk.run(std::vector<uint8_t>{}), ZQ_STATUS_SUCCESS);
    EXPECT_EQ(walk.tree->moov, nullptr);

    // Fragments before and after the moov, no ftyp: file order is kept.
    BoxWriter order;
    // No ftyp precedes this moof, so its recorded position must be 0.
    moof(order, 3);
    mdat(order, 4);
    moov(order);
    moof(order, 1);
    order.bytes({0, 0, 0, 9, 'f'}); // a final header cut short ends the walk
    ASSERT_EQ(walk.run(order.data()), ZQ_STATUS_SUCCESS);
    ASSERT_EQ(walk.tree->moof_count, 2);
    EXPECT_EQ(walk.tree->moofs[0]->mfhd->sequence_number, 3u);
    EXPECT_EQ(walk.tree->moofs[0]->position, 0);
    EXPECT_EQ(walk.tree->moofs[1]->mfhd->sequence_number, 1u);
    EXPECT_NE(walk.tree->moov, nullptr);

    // A size-0 box other than moov/moof runs to the end: nothing after it is read.
    BoxWriter zero_mdat;
    ftyp(zero_mdat);
    // A 32-bit size of 0 makes this mdat extend to end of file. The moov written after it lies
    // inside the mdat and is never parsed.
    zero_mdat.u32(0).fourcc("mdat");
    moov(zero_mdat);
    ASSERT_EQ(walk.run(zero_mdat.data()), ZQ_STATUS_SUCCESS);
    EXPECT_EQ(walk.tree->moov, nullptr);

    // A moov with a size field of 0 is read up to the end of the file.
    BoxWriter zero_moov;
    ftyp(zero_moov);
    mdat(zero_moov, 8);
    // Size 0 again, but for a moov the walk takes the rest of the file as its body. Its 8 header
    // bytes plus three empty 8-byte traks give the recorded size of 32.
    zero_moov.u32(0).fourcc("moov");
    for (int i = 0; i < 3; ++i) zero_moov.begin("trak").end();
    ASSERT_EQ(walk.run(zero_moov.data()), ZQ_STATUS_SUCCESS);
    ASSERT_NE(walk.tree->moov, nullptr);
    EXPECT_EQ(walk.tree->moov->trak_count, 3);
    EXPECT_EQ(walk.tree->moov->header->size, 32u);

    // An mdat claiming far more than the file holds: the seek over it ends the walk.
    BoxWriter huge_mdat;
    moov(huge_mdat);
    // A 32-bit size of 1 means a 64-bit largesize follows the type. 2^40 lies far past the end, so
    // the walk stops with success and keeps the moov already read, unlike a moov cut short, which
    // is an I/O error.
    huge_mdat.u32(1).fourcc("mdat").u64(uint64_t{1} << 40);
    ASSERT_EQ(walk.run(huge_mdat.data()), ZQ_STATUS_SUCCESS);
    EXPECT_NE(walk.tree->moov, nullptr);

    // A size beyond the largest file offset ends the walk the same way.
    BoxWriter overflow;
    moov(overflow);
    // UINT64_MAX as largesize: the moof after it is never reached, and the walk still succeeds.
    overflow.u32(1).fourcc("free").u64(UINT64_MAX);
    moof(overflow, 1);
    ASSERT_EQ(walk.run(overflow.data()), ZQ_STATUS_SUCCESS);
    EXPECT_EQ(walk.tree->moof_count, 0);
}

TEST(Mp4File, WalkStartsAtTheCurrentPosition)
{
    BoxWriter w;
    // Five bytes that are not a box; the parse must begin after them.
    w.zeros(5); // not a box
    moov(w, 42);
    zqtest::TempFile temp(w.data());
    FILE *file = std::fopen(temp.path().c_str(), "rb");
    ASSERT_NE(file, nullptr);
    // Only the stream position is moved; the walk must take it as its start rather than rewinding.
    ASSERT_EQ(std::fseek(file, 5, SEEK_SET), 0);
    Walk walk;
    ASSERT_EQ(walk.run(file), ZQ_STATUS_SUCCESS);
    ASSERT_NE(walk.tree->moov, nullptr);
    // track_ID 42 proves the moov written after the junk is the one that was parsed.
    EXPECT_EQ(walk.tree->moov->traks[0]->tkhd->track_ID, 42u);
    std::fclose(file);
}

TEST(Mp4File, Refusals)
{
    struct Case {
        const char *name;
        std::vector<uint8_t> bytes;
        zq_status_t status;
    };
    const auto file_of = [](const std::function<void(BoxWriter &)> &b) {
        BoxWriter w;
        b(w);
        return w.data();
    };
    // A moof whose tfhd (flags 0x10) sets a default sample size of 32 and whose trun (flags 0)
    // holds only a count. Its samples therefore carry no per-sample fields.
    const auto bare_moof = [](BoxWriter &w, uint32_t sequence, uint32_t samples) {
        w.begin("moof").begin_full("mfhd", 0, 0).u32(sequence).end();
        w.begin("traf").begin_full("tfhd", 0, 0x10).u32(1).u32(32).end();
        w.begin_full("trun", 0, 0).u32(samples).end().end().end();
    };
    // Contrast in statuses: a moov or moof declaring more bytes than the file holds is an I/O
    // error. A size field that is malformed in itself, or a body that does not fit its box, is an
    // invalid argument.
    const Case cases[] = {
        {"bare runs over 2^24 samples in all",
         file_of([&](BoxWriter &w) {
             moov(w);
             // 2^23 + 2^23 + 1 = 2^24 + 1 bare samples over three moofs. One moof may hold 2^24
             // (BareRunAtTheLimit), so this refusal shows the limit covers the whole file.
             bare_moof(w, 1, 1u << 23);
             bare_moof(w, 2, 1u << 23);
             bare_moof(w, 3, 1);
         }),
         ZQ_STATUS_INVALID_ARGUMENT},
        {"one size for more samples than the file has bytes", file_of([](BoxWriter &w) {
             ftyp(w);
             // Constant size 32 for 2^20 samples, in a file with far fewer than 2^20 bytes. This
             // breaks the file-length bound tested in UniformSampleSizesAreBoundedByTheFileLength.
             w.bytes(zqtest::track_moov("soun", [](BoxWriter &b) { b.begin_full("stsz", 0, 0).u32(32).u32(1u << 20).end(); }));
             mdat(w, 64);
         }),
         ZQ_STATUS_INVALID_ARGUMENT},
        {"second moov", file_of([](BoxWriter &w) { moov(w); mdat(w, 4); moov(w); }), ZQ_STATUS_INVALID_ARGUMENT},
        {"box size 4", file_of([](BoxWriter &w) { ftyp(w); w.u32(4).fourcc("free").zeros(8); }),
         ZQ_STATUS_INVALID_ARGUMENT},
        {"moov largesize 8", file_of([](BoxWriter &w) { w.u32(1).fourcc("moov").u64(8).zeros(8); }),
         ZQ_STATUS_INVALID_ARGUMENT},
        {"moov cut short", file_of([](BoxWriter &w) { ftyp(w); w.u32(200).fourcc("moov").zeros(50); }),
         ZQ_STATUS_IO_ERROR},
        {"moof cut short", file_of([](BoxWriter &w) { moov(w); w.u32(60).fourcc("moof").zeros(10); }),
         ZQ_STATUS_IO_ERROR},
        {"moov parse fails", file_of([](BoxWriter &w) { w.begin("moov").u32(100).fourcc("trak").end(); }),
         ZQ_STATUS_INVALID_ARGUMENT},
        {"minf before hdlr", file_of([](BoxWriter &w) {
             // The mdia holds a minf but no hdlr, which is refused with a runtime error rather
             // than an invalid argument.
             w.begin("moov").begin("trak").begin("mdia").begin("minf").end().end().end().end();
         }),
         ZQ_STATUS_RUNTIME_ERROR},
        {"trun past its box", file_of([](BoxWriter &w) {
             moov(w);
             moof(w, 1);
             // The preceding valid moof parses first. This second trun (flags 0x200, sizes
             // present) claims 3 samples but carries only one 4-byte size.
             w.begin("moof").begin("traf").begin_full("trun", 0, 0x200).u32(3).u32(1).end().end().end();
         }),
         ZQ_STATUS_INVALID_ARGUMENT},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Walk walk;
        // A fresh Walk per case; Walk::run also checks that every refusal leaves the out-parameter
        // null.
        EXPECT_EQ(walk.run(c.bytes), c.status);
    }
}

// An stsz with one size for every sample may list as many samples as the
// file has bytes, and not one more.
TEST(Mp4File, UniformSampleSizesAreBoundedByTheFileLength)
{
    // The count is a fixed 32-bit field, so file_with produces a file of the same length for any
    // count.
    const auto file_with = [](uint32_t count) {
        BoxWriter w;
        ftyp(w);
        w.bytes(zqtest::track_moov("soun", [&](BoxWriter &b) { b.begin_full("stsz", 0, 0).u32(1).u32(count).end(); }));
        mdat(w, 100);
        return w.data();
    };
    // Count 0 measures the length n shared by every file_with output. n one-byte samples fit; n +
    // 1 do not.
    const uint32_t length = static_cast<uint32_t>(file_with(0).size());
    Walk walk;
    EXPECT_EQ(walk.run(file_with(length)), ZQ_STATUS_SUCCESS);
    EXPECT_EQ(walk.run(file_with(length + 1)), ZQ_STATUS_INVALID_ARGUMENT);
}

TEST(Mp4File, OversizedMoovIsNotAllocated)
{
    BoxWriter w;
    ftyp(w);
    // A moov declaring just under 4 GiB, with only 100 bytes behind it. The walk must report an
    // I/O error without requesting a buffer that large.
    w.u32(0xFFFFFFF0u).fourcc("moov").zeros(100);
    zqtest::TempFile temp(w.data());
    FILE *file = std::fopen(temp.path().c_str(), "rb");
    ASSERT_NE(file, nullptr);
    zq_mem_fail_at(0);
    zq_mp4_file_t *tree = nullptr;
    EXPECT_EQ(zq_mp4_parse_file(file, &tree), ZQ_STATUS_IO_ERROR);
    EXPECT_EQ(zq_mem_count(), 1) << "only the walk's record was allocated";
    EXPECT_EQ(tree, nullptr);
    std::fclose(file);
}

// A sparse file of just over 5 GiB: moov at 0, an mdat declared with a
// largesize up to 5 GiB, then two fragments. Only a few KB are on disk.
TEST(Mp4File, FragmentsBeyondFourGiB)
{
    // The tail starts at 5 GiB + 12, well above 2^32, so any 32-bit truncation of a position would
    // point somewhere else.
    const uint64_t far = (uint64_t{5} << 30) + 12;
    BoxWriter head;
    ftyp(head);
    moov(head);
    const uint64_t mdat_start = head.size();
    // The largesize runs from the mdat's own start to far, so the walk's next box begins exactly
    // where the tail is written.
    head.u32(1).fourcc("mdat").u64(far - mdat_start);
    BoxWriter tail;
    moof(tail, 1);
    mdat(tail, 4);
    moof(tail, 2);

    char name[] = "/tmp/zq_test_sparse_XXXXXX";
    // mkstemp fills in the XXXXXX and returns an open descriptor. Writing the tail at far leaves a
    // hole, so little is stored on disk.
    const int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, head.data().data(), head.size(), 0), static_cast<ssize_t>(head.size()));
    ASSERT_EQ(pwrite(fd, tail.data().data(), tail.size(), static_cast<off_t>(far)), static_cast<ssize_t>(tail.size()));
    close(fd);

    // Offsets within the tail: index 0 is the first moof, 1 the mdat, 2 the second moof.
    const std::vector<zqtest::TopLevelBox> tail_boxes = zqtest::top_level_boxes(tail.data());
    Walk walk;
    const zq_status_t status = walk.run(std::string(name));
    // Removed before any assertion, since a failing ASSERT returns from the test and would leave
    // the file behind.
    std::remove(name);
    ASSERT_EQ(status, ZQ_STATUS_SUCCESS);
    ASSERT_NE(walk.tree->moov, nullptr);
    ASSERT_EQ(walk.tree->moof_count, 2);
    EXPECT_EQ(walk.tree->moofs[0]->position, static_cast<int64_t>(far));
    EXPECT_EQ(walk.tree->moofs[1]->position, static_cast<int64_t>(far + tail_boxes[2].offset));
    // Confirms the recorded position really needs more than 32 bits.
    EXPECT_GT(walk.tree->moofs[1]->position, int64_t{1} << 32);
    EXPECT_EQ(walk.tree->moofs[1]->mfhd->sequence_number, 2u);
}

} // namespace
