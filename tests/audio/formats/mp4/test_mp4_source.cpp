// The MP4 module over the committed fixtures and over files built in memory:
// lengths, rates and channels, whole reads, track choice, edit lists,
// fragments, the two warnings, the failure table and allocation failures.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "audio/formats/mp4/mp4_source.h"
#include "common/alloc.h"
#include "support/box_writer.h"
#include "support/capture_stdout.h"
#include "support/mp4_files.h"
#include "support/opened_module.h"
#include "support/temp_file.h"

namespace {

using zqtest::Bytes;
using zqtest::capture_stdout;
using zqtest::Mp4FileSpec;
using zqtest::Mp4TrackSpec;

const zqtest::ModuleOps &kMp4 = zq_mp4_module;

// Expected stdout during open, colour escapes and trailing newline included; tests compare it
// whole with what capture_stdout records, so any change to the text or its codes breaks them.
const std::string kEditsWarning =
    "\x1b[33m [WARN] Supplied audio file contains edits which may result in inaccurate timing info\x1b[0m\n";
// When both warnings are printed, the "both warnings" case expects this one after kEditsWarning.
const std::string kDurationWarning = "\x1b[33m [WARN] Supplied audio file has a media duration discrepancy "
                                     "which may result in inaccurate timing info\x1b[0m\n";

// Builds `count` identical copies of one AMR frame of frame type `ft`, so every sample of a track
// has the same size.
std::vector<Bytes> amr_frames(int count, int ft = 7)
{
    return std::vector<Bytes>(static_cast<size_t>(count), zqtest::amr_frame(ft));
}

// One AMR-NB sound track of `frames` 12.2 kbit/s frames lasting one second
// per 50 frames.
Mp4TrackSpec amr_track(int frames = 50)
{
    Mp4TrackSpec t;
    t.samples = amr_frames(frames);
    // 160 decoded samples per frame, so 50 frames give 8000, which amr_track's own comment calls
    // one second.
    t.duration = static_cast<uint32_t>(frames * 160);
    return t;
}

Mp4FileSpec amr_track_file(int frames)
{
    Mp4FileSpec spec;
    spec.tracks = {amr_track(frames)};
    return spec;
}

// Writes the bytes to a temporary .mp4, opens it through the C entry point with stdout captured,
// and destroys whatever came back; only the status, and the printed text if asked for, leave the
// helper.
zq_status_t open_status(const Bytes &file, std::string *log = nullptr)
{
    zqtest::TempFile temp(file, ".mp4");
    zq_status_t status = ZQ_STATUS_SUCCESS;
    const std::string text = capture_stdout([&] {
        // The handle starts non-null so that a failed open has to reset it to nullptr for the
        // check below to pass.
        void *object = reinterpret_cast<void *>(1);
        status = zq_mp4_source_open(temp.path().c_str(), &object);
        if (status != ZQ_STATUS_SUCCESS) {
            EXPECT_EQ(object, nullptr);
        }
        // Runs on failure as well, with object then nullptr, which FailureTable shows destroy
        // accepts.
        zq_mp4_source_destroy(object);
    });
    if (log) *log = text;
    return status;
}

TEST(Mp4Source, FixturesOpenAndReadTheirWholeLength)
{
    struct Case {
        const char *fixture;
        int rate;
        int channels;   // as the sample entry says: ffmpeg writes 2 into mono AAC entries
        int min_length; // about one second of audio each
    } cases[] = {
        {"mp4_aac_16k_mono.m4a", 16000, 2, 16000},
        {"mp4_aac_44k_stereo.mp4", 44100, 2, 44100},
        {"mp4_aac_48k_frag.mp4", 48000, 2, 48000},
        {"mp4_amr_8k.3gp", 8000, 1, 8000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fixture);
        zqtest::OpenedModule *opened = nullptr;
        // The module is built inside the lambda so that any warning printed by open is captured;
        // the raw pointer carries it out, where unique_ptr takes ownership.
        const std::string text =
            capture_stdout([&] { opened = new zqtest::OpenedModule(kMp4, zqtest::fixture_path(c.fixture)); });
        std::unique_ptr<zqtest::OpenedModule> m(opened);
        EXPECT_EQ(text, "") << "no warning";
        ASSERT_EQ(m->status(), ZQ_STATUS_SUCCESS);
        EXPECT_EQ(m->sample_rate(), c.rate);
        EXPECT_EQ(m->channels(), c.channels);
        EXPECT_GE(m->length(), c.min_length);
        // Length may run up to 4096 samples past the nominal second but never below it.
        EXPECT_LE(m->length(), c.min_length + 4096);
        // Read in uneven pieces, then one sample too many.
        int left = m->length();
        int64_t energy = 0;
        while (left > 0) {
            // Pieces of 777 seldom end on a frame edge: 16000 samples take twenty reads of 777 and
            // one of 460.
            const int n = left < 777 ? left : 777;
            for (int16_t s : m->read(n)) energy += static_cast<int64_t>(s) * s;
            left -= n;
        }
        EXPECT_GT(energy, 0) << "the tone is heard";
        // Asking for a sample past the stated length must fail with IO_ERROR rather than return
        // silence.
        m->read(1, ZQ_STATUS_IO_ERROR);
    }
}

TEST(Mp4Source, AmrLengthCountsWholeFrames)
{
    // 160 samples per frame at 12.2 kbit/s and at 4.75 kbit/s (13 bytes).
    for (int ft : {7, 0}) {
        SCOPED_TRACE(ft);
        Mp4FileSpec spec;
        spec.tracks = {amr_track(10)};
        spec.tracks[0].samples = amr_frames(10, ft);
        // With duration 0 the expected 1600 is ten frames of 160 each, whatever byte size the
        // frame type gives.
        spec.tracks[0].duration = 0;
        zqtest::TempFile file(zqtest::make_mp4(spec));
        zqtest::OpenedModule m(kMp4, file.path());
        ASSERT_EQ(m.status(), ZQ_STATUS_SUCCESS);
        const int expected = 1600;
        EXPECT_EQ(m.length(), expected);
        m.read(expected);
        m.read(1, ZQ_STATUS_IO_ERROR);
    }
}

// Each 12.2 kbit/s frame is 32 bytes, so the 64-byte stream splits at 20 and 50, and the frame
// boundary at 32 falls inside the second sample.
TEST(Mp4Source, AmrFramesRunAcrossSampleBoundaries)
{
    // Two frames split over three samples of 20, 30 and 14 bytes.
    Bytes stream;
    for (int i = 0; i < 2; ++i) {
        const Bytes f = zqtest::amr_frame(7);
        stream.insert(stream.end(), f.begin(), f.end());
    }
    Mp4FileSpec spec;
    spec.tracks = {amr_track()};
    spec.tracks[0].samples = {Bytes(stream.begin(), stream.begin() + 20), Bytes(stream.begin() + 20, stream.begin() + 50),
                              Bytes(stream.begin() + 50, stream.end())};
    // One sample per chunk, so each split piece gets its own chunk offset.
    spec.tracks[0].samples_per_chunk = 1;
    spec.tracks[0].duration = 320;
    zqtest::TempFile file(zqtest::make_mp4(spec));
    zqtest::OpenedModule m(kMp4, file.path());
    ASSERT_EQ(m.status(), ZQ_STATUS_SUCCESS);
    ASSERT_EQ(m.length(), 320);
    // 100 then 220 samples: the first read stops inside the first frame.
    m.read(100);
    m.read(220);
    auto *source = static_cast<zq_mp4_source_t *>(m.object());
    // After all 320 samples the cursor rests at the end of the third sample, index 2 at byte 14,
    // rather than moving on to a fourth.
    EXPECT_EQ(source->sample_index, 2);
    EXPECT_EQ(source->byte_offset, 14);
}

TEST(Mp4Source, TrackChoice)
{
    // A video track first, then sound with another format before samr.
    Mp4FileSpec spec;
    Mp4TrackSpec video = amr_track();
    video.handler = "vide";
    video.format = "avc1";
    // Rate 0 on the video track; the sound track must still be found after it.
    video.rate = 0;
    Mp4TrackSpec sound = amr_track();
    sound.formats_before = {"alac"};
    sound.channels = 2; // AMR-NB reports one channel whatever the entry says
    sound.track_ID = 2;
    spec.tracks = {video, sound};
    zqtest::TempFile file(zqtest::make_mp4(spec));
    zqtest::OpenedModule m(kMp4, file.path());
    ASSERT_EQ(m.status(), ZQ_STATUS_SUCCESS);
    auto *source = static_cast<zq_mp4_source_t *>(m.object());
    // Index is zero-based, so 1 is the second track; the alac entry listed before samr is passed
    // over.
    EXPECT_EQ(source->track->index, 1);
    EXPECT_EQ(source->track->codec, ZQ_MP4_CODEC_AMR_NB);
    EXPECT_EQ(m.channels(), 1);
    EXPECT_EQ(m.sample_rate(), 8000);
}

// Edits use -1 for an empty edit and 0 for a normal one; durations are in the default timescale,
// where the 50 frames decode to 8000 samples, one second.
TEST(Mp4Source, EditListsAndDurationWarnings)
{
    struct Case {
        const char *name;
        std::vector<int64_t> edits;
        uint32_t duration;
        zq_status_t status;
        std::string log;
    } cases[] = {
        {"one normal edit", {0}, 8000, ZQ_STATUS_SUCCESS, ""},
        {"one edit of any time", {-1}, 8000, ZQ_STATUS_SUCCESS, ""},
        {"empty edit then normal", {-1, 0}, 8000, ZQ_STATUS_SUCCESS, kEditsWarning},
        {"normal edit first", {0, 0}, 8000, ZQ_STATUS_INVALID_ARGUMENT, ""},
        {"whole seconds differ", {}, 16000, ZQ_STATUS_SUCCESS, kDurationWarning},
        {"same whole second", {}, 15999, ZQ_STATUS_SUCCESS, ""},
        {"both warnings", {-1, 0}, 0, ZQ_STATUS_SUCCESS, kEditsWarning + kDurationWarning},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Mp4FileSpec spec;
        spec.tracks = {amr_track(50)};
        spec.tracks[0].edits = c.edits;
        spec.tracks[0].duration = c.duration;
        std::string log;
        EXPECT_EQ(open_status(zqtest::make_mp4(spec), &log), c.status);
        EXPECT_EQ(log, c.log);
    }
}

// With timescale or rate 0, even a duration of 999999 must open without any warning.
TEST(Mp4Source, ZeroTimescaleOrRateSkipsTheDurationCheck)
{
    for (int which = 0; which < 2; ++which) {
        Mp4FileSpec spec;
        spec.tracks = {amr_track(50)};
        spec.tracks[0].duration = 999999;
        (which == 0 ? spec.tracks[0].timescale : spec.tracks[0].rate) = 0;
        std::string log;
        EXPECT_EQ(open_status(zqtest::make_mp4(spec), &log), ZQ_STATUS_SUCCESS);
        EXPECT_EQ(log, "");
    }
}

// The movie's only track holds no samples of its own; each fragment adds one run of 25 frames with
// a data offset and 160 per sample, so all audio comes from the fragments.
Mp4FileSpec fragmented(std::vector<uint32_t> sequences)
{
    Mp4FileSpec spec;
    spec.tracks = {amr_track(0)};
    spec.mvex = true;
    for (uint32_t s : sequences) {
        zqtest::Mp4FragmentSpec f;
        f.sequence = s;
        f.runs = {{amr_frames(25), true, 160}};
        spec.fragments.push_back(f);
    }
    return spec;
}

TEST(Mp4Source, FragmentsAreAppendedInOrder)
{
    std::string log;
    // Sequence numbers must rise but may skip: 1, 2, 5 is accepted, while a 0, a repeat or a fall
    // fails below.
    EXPECT_EQ(open_status(zqtest::make_mp4(fragmented({1, 2, 5})), &log), ZQ_STATUS_SUCCESS);
    // mdhd duration 0: the 75 fragment samples of 160 make 1.5 s, as decoded.
    EXPECT_EQ(log, "");
    EXPECT_EQ(open_status(zqtest::make_mp4(fragmented({0, 1}))), ZQ_STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(open_status(zqtest::make_mp4(fragmented({3, 3}))), ZQ_STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(open_status(zqtest::make_mp4(fragmented({2, 1}))), ZQ_STATUS_INVALID_ARGUMENT);

    // Without an mvex the fragments are passed over: no samples at all.
    Mp4FileSpec no_mvex = fragmented({1});
    no_mvex.mvex = false;
    EXPECT_EQ(open_status(zqtest::make_mp4(no_mvex)), ZQ_STATUS_INVALID_ARGUMENT);
    // A trex count other than the track count fails even without fragments.
    Mp4FileSpec wrong_trex;
    wrong_trex.tracks = {amr_track()};
    wrong_trex.mvex = true;
    wrong_trex.trex_count = 2;
    EXPECT_EQ(open_status(zqtest::make_mp4(wrong_trex)), ZQ_STATUS_INVALID_ARGUMENT);
}

// The second run has no data offset of its own, so its samples must continue from the byte where
// the first run ended.
TEST(Mp4Source, RunsWithoutDataOffsetFollowThePreviousRun)
{
    Mp4FileSpec spec = fragmented({1});
    spec.fragments[0].runs = {{amr_frames(3), true, 160}, {amr_frames(2), false, 160}};
    zqtest::TempFile file(zqtest::make_mp4(spec));
    zqtest::OpenedModule m(kMp4, file.path());
    ASSERT_EQ(m.status(), ZQ_STATUS_SUCCESS);
    auto *source = static_cast<zq_mp4_source_t *>(m.object());
    ASSERT_EQ(source->samples->count, 5);
    for (int i = 1; i < 5; ++i) {
        // 32 is the size of one 12.2 kbit/s frame, so all five samples are packed back to back.
        EXPECT_EQ(source->samples->entries[i].offset, source->samples->entries[i - 1].offset + 32);
    }
    EXPECT_EQ(m.length(), 5 * 160);
    m.read(5 * 160);
}

TEST(Mp4Source, FragmentedAacFixtureTakesItsDurationFromTheFragments)
{
    std::string log;
    // ASSERT inside the lambda returns only from the lambda, and capture_stdout still yields the
    // text.
    const std::string text = capture_stdout([] {
        zqtest::OpenedModule m(kMp4, zqtest::fixture_path("mp4_aac_48k_frag.mp4"));
        ASSERT_EQ(m.status(), ZQ_STATUS_SUCCESS);
        auto *source = static_cast<zq_mp4_source_t *>(m.object());
        EXPECT_GT(source->track->duration, 0);
        // Integer division on both sides compares whole seconds only.
        EXPECT_EQ(source->track->duration / source->track->timescale, m.length() / m.sample_rate());
    });
    EXPECT_EQ(text, "");
}

TEST(Mp4Source, FailureTable)
{
    Mp4FileSpec no_sound;
    no_sound.tracks = {amr_track()};
    no_sound.tracks[0].handler = "vide";
    Mp4FileSpec other_format;
    other_format.tracks = {amr_track()};
    other_format.tracks[0].format = "alac";
    Mp4FileSpec no_samples;
    no_samples.tracks = {amr_track(0)};
    Mp4FileSpec unconfigured_aac;
    unconfigured_aac.tracks = {amr_track()};
    unconfigured_aac.tracks[0].format = "mp4a";
    unconfigured_aac.tracks[0].esds = false;
    Mp4FileSpec bad_asc = unconfigured_aac;
    bad_asc.tracks[0].esds = true;
    bad_asc.tracks[0].asc = {0xF8, 0x00}; // an escape object type with nothing behind it
    Mp4FileSpec chunks_past_samples;
    chunks_past_samples.tracks = {amr_track(4)};
    chunks_past_samples.tracks[0].samples_per_chunk = 3; // two chunks of 3 for 4 samples

    Mp4FileSpec no_chunk_offsets;
    no_chunk_offsets.tracks = {amr_track(4)};
    // The sample-to-chunk table still names chunks, but there are no offsets to place them at.
    no_chunk_offsets.tracks[0].chunk_count = 0;
    Mp4FileSpec two_chunks_of_three;
    two_chunks_of_three.tracks = {amr_track(7)};
    two_chunks_of_three.tracks[0].samples_per_chunk = 3;
    two_chunks_of_three.tracks[0].chunk_count = 2; // the seventh sample has no chunk
    Bytes tail_cut = zqtest::make_mp4(amr_track_file(10));
    tail_cut.resize(tail_cut.size() - 40); // the last two samples end past the file
    const Bytes with_data = zqtest::make_mp4(amr_track_file(10));
    Bytes no_media_data = with_data;
    // Shortens the file by the size of the mdat box that cut_top_level_box returns, taken off the
    // end.
    no_media_data.resize(with_data.size() - zqtest::cut_top_level_box(with_data, "mdat").size());

    struct Case {
        const char *name;
        Bytes file;
        zq_status_t status;
    } cases[] = {
        {"no sound track", zqtest::make_mp4(no_sound), ZQ_STATUS_INVALID_ARGUMENT},
        {"no mp4a or samr entry", zqtest::make_mp4(other_format), ZQ_STATUS_INVALID_ARGUMENT},
        {"no samples", zqtest::make_mp4(no_samples), ZQ_STATUS_INVALID_ARGUMENT},
        {"mp4a without AudioSpecificConfig", zqtest::make_mp4(unconfigured_aac), ZQ_STATUS_INVALID_ARGUMENT},
        {"AudioSpecificConfig refused", zqtest::make_mp4(bad_asc), ZQ_STATUS_INVALID_ARGUMENT},
        {"chunk runs past the samples", zqtest::make_mp4(chunks_past_samples), ZQ_STATUS_INVALID_ARGUMENT},
        {"empty chunk-offset table", zqtest::make_mp4(no_chunk_offsets), ZQ_STATUS_INVALID_ARGUMENT},
        {"a sample no chunk places", zqtest::make_mp4(two_chunks_of_three), ZQ_STATUS_INVALID_ARGUMENT},
        {"samples past the end of the file", tail_cut, ZQ_STATUS_INVALID_ARGUMENT},
        {"media data box removed", no_media_data, ZQ_STATUS_INVALID_ARGUMENT},
        {"no movie box", Bytes{0, 0, 0, 8, 'f', 'r', 'e', 'e'}, ZQ_STATUS_INVALID_ARGUMENT},
        {"box smaller than its header", Bytes{0, 0, 0, 4, 'm', 'o', 'o', 'v'}, ZQ_STATUS_INVALID_ARGUMENT},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(open_status(c.file), c.status);
    }
    void *object = reinterpret_cast<void *>(1);
    // A path that cannot be opened gives IO_ERROR, not INVALID_ARGUMENT, and still clears the
    // handle.
    EXPECT_EQ(zq_mp4_source_open("/nonexistent/file.mp4", &object), ZQ_STATUS_IO_ERROR);
    EXPECT_EQ(object, nullptr);
    // Destroying a null handle must be a no-op.
    zq_mp4_source_destroy(nullptr);
}

TEST(Mp4Source, ReadCursor)
{
    Mp4FileSpec spec;
    spec.tracks = {amr_track(3)};
    // Three 32-byte samples, each in its own chunk.
    spec.tracks[0].samples_per_chunk = 1;
    zqtest::TempFile file(zqtest::make_mp4(spec));
    zqtest::OpenedModule m(kMp4, file.path());
    ASSERT_EQ(m.status(), ZQ_STATUS_SUCCESS);
    auto *source = static_cast<zq_mp4_source_t *>(m.object());
    uint8_t buffer[64];
    uint32_t n = 7;
    // The buffer capacity of 31 is one byte short of a 32-byte sample, so the call fails and
    // reports 0 bytes.
    EXPECT_EQ(zq_mp4_read_sample(source, buffer, 31, &n), ZQ_STATUS_INVALID_ARGUMENT) << "above capacity";
    EXPECT_EQ(n, 0u);
    // 40 bytes consume all of sample 0 (32) and 8 of sample 1, giving index 1 at byte 8.
    EXPECT_EQ(zq_mp4_read_bytes(source, buffer, 40), ZQ_STATUS_SUCCESS);
    EXPECT_EQ(source->sample_index, 1);
    EXPECT_EQ(source->byte_offset, 8);
    // read_sample returns the cursor's sample from its start, all 32 bytes and not the 24 left,
    // then leaves the cursor at the start of the next sample.
    EXPECT_EQ(zq_mp4_read_sample(source, buffer, 64, &n), ZQ_STATUS_SUCCESS) << "the sample at the cursor, whole";
    EXPECT_EQ(n, 32u);
    EXPECT_EQ(buffer[0], 0x3C);
    EXPECT_EQ(source->byte_offset, 0);
    // Sample 2 holds only 32 bytes, so asking for 33 fails, and the cursor is then expected at the
    // end.
    EXPECT_EQ(zq_mp4_read_bytes(source, buffer, 33), ZQ_STATUS_INVALID_ARGUMENT);
    EXPECT_TRUE(zq_mp4_source_at_end(source));
    EXPECT_EQ(zq_mp4_read_sample(source, buffer, 64, &n), ZQ_STATUS_INVALID_ARGUMENT);
}

// Each allocation of open (counted or stated) fails in turn: OUT_OF_MEMORY,
// except the one of the speech decoder's state, whose failure the AMR-NB
// decoder reports as RUNTIME_ERROR. LeakSanitizer checks that nothing is
// left behind.
TEST(Mp4Source, EveryAllocationFailureOfOpenLeavesNothing)
{
    Mp4FileSpec fragments = fragmented({1, 2});
    zqtest::TempFile fragmented_file(zqtest::make_mp4(fragments));
    // Both open entry points are walked over the same three files.
    for (const auto open : {zq_mp4_source_open, zq_mp4_source_open_stated}) {
        for (const std::string &path : {zqtest::fixture_path("mp4_aac_16k_mono.m4a"),
                                        zqtest::fixture_path("mp4_amr_8k.3gp"), fragmented_file.path()}) {
            SCOPED_TRACE(path);
            int runtime_errors = 0;
            // n counts allocations from 1; the walk ends at the first n past open's last
            // allocation, when open succeeds.
            for (int64_t n = 1;; ++n) {
                void *object = nullptr;
                zq_mem_fail_at(n);
                const zq_status_t status = open(path.c_str(), &object);
                // Failure injection is switched off before destroy so that cleanup runs without
                // injected failures.
                zq_mem_fail_at(0);
                zq_mp4_source_destroy(object);
                if (status == ZQ_STATUS_SUCCESS) break;
                EXPECT_EQ(object, nullptr);
                if (status == ZQ_STATUS_RUNTIME_ERROR) {
                    ++runtime_errors;
                    continue;
                }
                ASSERT_EQ(status, ZQ_STATUS_OUT_OF_MEMORY) << "allocation " << n;
            }
            // Exactly one failure point per file and entry point reports RUNTIME_ERROR; every
            // other one reports OUT_OF_MEMORY.
            EXPECT_EQ(runtime_errors, 1);
        }
    }
}

} // namespace
