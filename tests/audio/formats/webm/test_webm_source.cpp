// The WebM module: the fixtures' length, rate and channels, samples against
// libopus and the Ogg Vorbis module, reads, the failure table and allocation
// failures.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include <unistd.h>

#include "audio/compat/nestegg/nestegg.h"
#include "audio/formats/ogg/vorbis_source.h"
#include "audio/formats/webm/webm_source.h"
#include "support/alloc_walk.h"
#include "support/ogg_pages.h"
#include "support/opened_module.h"
#include "support/opus_reference.h"
#include "support/temp_file.h"
#include "support/webm_writer.h"

namespace {

using Bytes = std::vector<uint8_t>;
using zqtest::OpenedModule;
using zqtest::opus_decode_mono;
using zqtest::TempFile;
using zqtest::WebmBlock;
using zqtest::WebmTrack;

// The WebM module under test, and the Ogg Vorbis module that decodes the same mono Vorbis packets
// from their Ogg fixture as a sample reference.
const zqtest::ModuleOps &kWebm = zq_webm_module;
const zqtest::ModuleOps &kOggVorbis = zq_vorbis_module;

std::string webm(const std::string &name) { return zqtest::fixture_path("webm/" + name); }

// The frames of the first audio track of a file, through the demuxer.
std::vector<Bytes> audio_frames(const std::string &path)
{
    // EXPECT rather than ASSERT, because this helper returns a value. If open fails, source stays
    // null, the loop is skipped and an empty list comes back.
    void *object = nullptr;
    EXPECT_EQ(zq_webm_source_open(path.c_str(), &object), ZQ_STATUS_SUCCESS);
    auto *source = static_cast<zq_webm_source_t *>(object);
    std::vector<Bytes> frames;
    nestegg_packet *packet = nullptr;
    // nestegg_read_packet returns a positive value while packets remain, so both end of stream and
    // an error stop the loop. Each packet is freed whether or not it belongs to the track.
    while (source && nestegg_read_packet(source->demuxer, &packet) > 0) {
        unsigned track = 0, count = 0;
        nestegg_packet_track(packet, &track);
        nestegg_packet_count(packet, &count);
        // Only frames of the track the source chose are kept. A laced block gives one entry for
        // each of its frames, in order.
        for (unsigned j = 0; track == source->track && j < count; ++j) {
            unsigned char *data = nullptr;
            size_t length = 0;
            nestegg_packet_data(packet, j, &data, &length);
            frames.emplace_back(data, data + length);
        }
        nestegg_free_packet(packet);
    }
    zq_webm_source_destroy(object);
    return frames;
}

// One read of length() samples drains the stream. length() is compared below with mono reference
// decodes, so it counts single-channel output samples.
std::vector<int16_t> read_all(OpenedModule &m)
{
    return m.read(m.length());
}

TEST(WebmSource, OpusFixturesMatchLibopus)
{
    struct Case {
        const char *file;
        int rate;
        int channels;
    } cases[] = {
        {"opus_48k_mono.webm", 48000, 1},
        {"opus_16k_input_mono.webm", 16000, 1},
        {"opus_48k_stereo.webm", 48000, 2},
        {"video_then_opus.webm", 16000, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        OpenedModule m(kWebm, webm(c.file));
        ASSERT_EQ(m.status(), ZQ_STATUS_SUCCESS);
        EXPECT_EQ(m.sample_rate(), c.rate);
        EXPECT_EQ(m.channels(), c.channels);
        // The reference decodes exactly the frames the demuxer yields for the chosen track, using
        // the track's rate and channel count. Any difference therefore comes from the module's own
        // decode path.
        const std::vector<int16_t> expected = opus_decode_mono(audio_frames(webm(c.file)), c.rate, c.channels);
        ASSERT_EQ(m.length(), static_cast<int>(expected.size()));
        // The stream must last more than 0.4 s. For example, at 16000 Hz that is 16000 * 4 / 10 =
        // 6400 samples.
        EXPECT_GT(m.length(), c.rate * 4 / 10);
        EXPECT_EQ(read_all(m), expected);
    }
}

TEST(WebmSource, VorbisFixtureMatchesDirectDecode)
{
    OpenedModule m(kWebm, webm("vorbis_44k_stereo.webm"));
    ASSERT_EQ(m.status(), ZQ_STATUS_SUCCESS);
    EXPECT_EQ(m.sample_rate(), 44100);
    EXPECT_EQ(m.channels(), 2);
    EXPECT_GT(m.length(), 20000); // 0.5 s
    const std::vector<int16_t> got = read_all(m);
    // The same frames decoded directly with libvorbis and the float fold.
    void *object = nullptr;
    // A second source is opened only for its libvorbis block and DSP state, already set up from
    // the track's headers. The module instance m is left untouched.
    ASSERT_EQ(zq_webm_source_open(webm("vorbis_44k_stereo.webm").c_str(), &object), ZQ_STATUS_SUCCESS);
    auto *s = static_cast<zq_webm_source_t *>(object);
    std::vector<int16_t> expected;
    for (const Bytes &f : audio_frames(webm("vorbis_44k_stereo.webm"))) {
        ogg_packet p{};
        p.packet = const_cast<unsigned char *>(f.data());
        p.bytes = static_cast<long>(f.size());
        ASSERT_EQ(vorbis_synthesis(s->block, &p), 0);
        ASSERT_EQ(vorbis_synthesis_blockin(s->dsp, s->block), 0);
        float **pcm = nullptr;
        const int n = vorbis_synthesis_pcmout(s->dsp, &pcm);
        // The two channels are averaged in float before the same conversion the Ogg module uses,
        // so a stereo track gives one sample per frame position.
        for (int i = 0; i < n; ++i) expected.push_back(zq_vorbis_sample_to_s16((pcm[0][i] + pcm[1][i]) * 0.5f));
        // Marks the n samples as consumed, so the next pcmout returns only samples from later
        // frames.
        vorbis_synthesis_read(s->dsp, n);
    }
    zq_webm_source_destroy(object);
    EXPECT_EQ(got, expected);
}

// The packets of the mono Ogg Vorbis fixture: three headers, then audio.
std::vector<Bytes> ogg_vorbis_packets()
{
    std::vector<Bytes> out;
    // Keeps only the payload bytes of each Ogg packet. Callers rely on indices 0 to 2 being the
    // three headers.
    for (const auto &p : zqtest::ogg_read_packets(zqtest::fixture_path("ogg/vorbis_22k_mono.ogg"))) out.push_back(p.bytes);
    return out;
}

// The three Vorbis headers become the track's Xiph-laced codec private. The caller must pass at
// least three packets.
WebmTrack vorbis_track(const std::vector<Bytes> &packets, double rate, uint64_t channels)
{
    WebmTrack t;
    t.codec_id = "A_VORBIS";
    t.codec_private = zqtest::xiph_lace({packets[0], packets[1], packets[2]});
    t.rate = rate;
    t.channels = channels;
    return t;
}

TEST(WebmSource, VorbisFromOggPacketsMatchesTheOggModule)
{
    const std::vector<Bytes> packets = ogg_vorbis_packets();
    // More than four packets means at least two audio packets after the headers.
    ASSERT_GT(packets.size(), 4u);
    std::vector<WebmBlock> blocks;
    // Audio packets laced three to a block.
    for (size_t i = 3; i < packets.size(); i += 3) {
        WebmBlock b;
        for (size_t j = i; j < i + 3 && j < packets.size(); ++j) b.frames.push_back(packets[j]);
        blocks.push_back(b);
    }
    // A fractional track rate, to check how the module turns the double into an integer rate.
    TempFile file(zqtest::webm_file({vorbis_track(packets, 22050.5, 1)}, blocks));
    OpenedModule w(kWebm, file.path());
    ASSERT_EQ(w.status(), ZQ_STATUS_SUCCESS);
    EXPECT_EQ(w.sample_rate(), 22050); // rounded down
    OpenedModule o(kOggVorbis, zqtest::fixture_path("ogg/vorbis_22k_mono.ogg"));
    ASSERT_EQ(o.status(), ZQ_STATUS_SUCCESS);
    // WebM frames carry no granule position, so libvorbis does not trim the
    // last block as it does at the end of the Ogg stream.
    ASSERT_GT(w.length(), o.length());
    ASSERT_LT(w.length(), o.length() + 2048);
    // Reads of odd sizes stop inside laced packets and go on with their next
    // frame.
    std::vector<int16_t> got;
    // Reads 777 samples at a time and ends with the remainder. For a length of 5000, that is six
    // reads of 777 and one of 338.
    for (int left = w.length(); left > 0;) {
        const int n = std::min(left, 777);
        const std::vector<int16_t> part = w.read(n);
        got.insert(got.end(), part.begin(), part.end());
        left -= n;
    }
    const std::vector<int16_t> ogg = o.read(o.length());
    // Only the first o.length() samples are compared, because the WebM stream's extra tail has no
    // Ogg counterpart.
    EXPECT_EQ(std::vector<int16_t>(got.begin(), got.begin() + o.length()), ogg);
}

TEST(WebmSource, TrackChoiceAndLacedOpus)
{
    const std::vector<Bytes> opus = zqtest::opus_tone_packets(48000, 1, 9);
    WebmTrack video{1, 1, "V_VP8", {}, 0, 0};
    WebmTrack aac{2, 2, "A_AAC", {}, 48000, 1};
    WebmTrack first{3, 2, "A_OPUS", {}, 48000, 1};
    WebmTrack second{4, 2, "A_OPUS", {}, 48000, 1};
    // The first field of each block is its track number. Blocks of the video, AAC and second Opus
    // tracks are interleaved with track 3's. Only track 3's six frames (3 laced, 1, then 2) may
    // reach the output, so the first Opus track must be the one chosen.
    std::vector<WebmBlock> blocks = {{1, {{1, 2}}}, {2, {{3}}}, {4, {opus[0]}}, {3, {opus[0], opus[1], opus[2]}},
                                     {1, {{4}}},    {3, {opus[3]}, true},      {3, {opus[4], opus[5]}}};
    TempFile file(zqtest::webm_file({video, aac, first, second}, blocks));
    OpenedModule m(kWebm, file.path());
    ASSERT_EQ(m.status(), ZQ_STATUS_SUCCESS);
    const std::vector<int16_t> expected =
        opus_decode_mono({opus[0], opus[1], opus[2], opus[3], opus[4], opus[5]}, 48000, 1);
    // Six frames of 960 samples each, with nothing taken from the other tracks.
    ASSERT_EQ(m.length(), 6 * 960);
    // 1000 samples stop inside the laced block's second frame.
    const std::vector<int16_t> head = m.read(1000);
    // The second read resumes mid-frame. Comparing both parts against one reference shows that no
    // sample is lost or repeated at the split.
    const std::vector<int16_t> rest = m.read(m.length() - 1000);
    EXPECT_EQ(std::vector<int16_t>(expected.begin(), expected.begin() + 1000), head);
    EXPECT_EQ(std::vector<int16_t>(expected.begin() + 1000, expected.end()), rest);
}

TEST(WebmSource, ReadsOfExactlyWhatIsLeftAndOneMore)
{
    OpenedModule m(kWebm, webm("opus_48k_mono.webm"));
    ASSERT_EQ(m.status(), ZQ_STATUS_SUCCESS);
    const int length = m.length();
    // A zero-sample read succeeds and yields nothing.
    EXPECT_EQ(m.read(0).size(), 0u);
    m.read(100);
    std::vector<int16_t> out(static_cast<size_t>(length - 99), 12345);
    // After 100 samples, length - 100 remain. Asking for one more than that fails as a whole, and
    // the loop below checks that the buffer was not touched.
    EXPECT_EQ(m.read_into(length - 99, out.data()), ZQ_STATUS_IO_ERROR);
    for (int16_t v : out) ASSERT_EQ(v, 12345) << "nothing written";
    // Reading exactly what is left succeeds. After that, even a single sample is refused.
    m.read(length - 100);
    EXPECT_EQ(m.read_into(1, out.data()), ZQ_STATUS_IO_ERROR);
}

TEST(WebmSource, ReadFailsWhenTheFileIsCutAfterOpen)
{
    // Larger than stdio's buffer, so the reads need the lost part.
    const Bytes bytes = zqtest::read_file(webm("vorbis_44k_stereo.webm"));
    TempFile file(bytes);
    OpenedModule m(kWebm, file.path());
    ASSERT_EQ(m.status(), ZQ_STATUS_SUCCESS);
    // The file is cut to half its size after open succeeded, so reading needs bytes that are no
    // longer there.
    ASSERT_EQ(truncate(file.path().c_str(), static_cast<off_t>(bytes.size() / 2)), 0);
    std::vector<int16_t> out(static_cast<size_t>(m.length()));
    EXPECT_EQ(m.read_into(m.length(), out.data()), ZQ_STATUS_IO_ERROR);
}

TEST(WebmSource, CutAudioOpensOnTheWholeBlocks)
{
    OpenedModule cut(kWebm, webm("opus_cut_audio.webm"));
    ASSERT_EQ(cut.status(), ZQ_STATUS_SUCCESS);
    OpenedModule whole(kWebm, webm("opus_48k_mono.webm"));
    // The cut file keeps only its whole blocks. Its samples must equal the same-length prefix of
    // the intact file's decode.
    ASSERT_LT(cut.length(), whole.length());
    const std::vector<int16_t> a = cut.read(cut.length());
    const std::vector<int16_t> b = whole.read(cut.length());
    EXPECT_EQ(a, b);
}

TEST(WebmSource, FailureTable)
{
    const std::vector<Bytes> vorbis = ogg_vorbis_packets();
    const std::vector<Bytes> opus = zqtest::opus_tone_packets(48000, 1, 3);
    // Two one-frame blocks on track 1, enough for an Opus track to have samples when its header is
    // valid.
    const std::vector<WebmBlock> opus_blocks = {{1, {opus[0]}}, {1, {opus[1]}}};
    const std::vector<WebmBlock> vorbis_blocks = {{1, {vorbis[3], vorbis[4]}}};
    auto opus_track = [](double rate, uint64_t channels) { return WebmTrack{1, 2, "A_OPUS", {}, rate, channels}; };
    // Builds a mono Vorbis file that differs from a valid one only in its codec private bytes.
    auto vorbis_private = [&](Bytes codec_private) {
        WebmTrack t = vorbis_track(vorbis, 22050, 1);
        t.codec_private = codec_private;
        return zqtest::webm_file({t}, vorbis_blocks);
    };
    const Bytes header_bytes(vorbis[0]);
    struct Case {
        const char *name;
        Bytes file;
        zq_status_t status;
    } cases[] = {
        {"no track", zqtest::webm_file({}, {}), ZQ_STATUS_INVALID_ARGUMENT},
        {"only a video track", zqtest::read_file(webm("video_only.webm")), ZQ_STATUS_INVALID_ARGUMENT},
        {"only an audio track of another codec", zqtest::webm_file({WebmTrack{1, 2, "A_AAC", {}, 48000, 1}}, {}),
         ZQ_STATUS_INVALID_ARGUMENT},
        {"cut inside the headers", zqtest::read_file(webm("opus_cut_headers.webm")), ZQ_STATUS_INVALID_ARGUMENT},
        {"Matroska", zqtest::read_file(webm("opus_matroska.mkv")), ZQ_STATUS_INVALID_ARGUMENT},
        {"3 channels", zqtest::webm_file({opus_track(48000, 3)}, opus_blocks), ZQ_STATUS_INVALID_ARGUMENT},
        {"Opus at 44100 Hz", zqtest::webm_file({opus_track(44100, 1)}, opus_blocks), ZQ_STATUS_INVALID_STATE},
        {"Opus of 0 channels", zqtest::webm_file({opus_track(48000, 0)}, opus_blocks), ZQ_STATUS_INVALID_STATE},
        {"rate NaN", zqtest::webm_file({opus_track(std::nan(""), 1)}, opus_blocks), ZQ_STATUS_INVALID_ARGUMENT},
        {"rate beyond int32", zqtest::webm_file({opus_track(3e9, 1)}, opus_blocks), ZQ_STATUS_INVALID_ARGUMENT},
        {"negative rate", zqtest::webm_file({opus_track(-48000, 1)}, opus_blocks), ZQ_STATUS_INVALID_ARGUMENT},
        {"an Opus frame that does not decode", zqtest::webm_file({opus_track(48000, 1)}, {{1, {{0x03}}}}),
         ZQ_STATUS_INVALID_STATE},
        {"no samples", zqtest::webm_file({opus_track(48000, 1)}, {}), ZQ_STATUS_INVALID_ARGUMENT},
        {"Vorbis private of 1 header", vorbis_private(zqtest::xiph_lace({vorbis[0]})), ZQ_STATUS_INVALID_ARGUMENT},
        {"Vorbis private of 2 headers", vorbis_private(zqtest::xiph_lace({vorbis[0], vorbis[1]})),
         ZQ_STATUS_INVALID_ARGUMENT},
        {"Vorbis private of 4 headers", vorbis_private(zqtest::xiph_lace({vorbis[0], vorbis[1], vorbis[2], vorbis[2]})),
         ZQ_STATUS_INVALID_STATE},
        {"no Vorbis private", vorbis_private({}), ZQ_STATUS_INVALID_STATE},
        {"Vorbis lengths past the end", vorbis_private({2, 255, 255, 255, 1}), ZQ_STATUS_INVALID_STATE},
        {"Vorbis headers out of order", vorbis_private(zqtest::xiph_lace({vorbis[1], vorbis[0], vorbis[2]})),
         ZQ_STATUS_INVALID_STATE},
        {"Vorbis track of 2 channels over a mono header",
         zqtest::webm_file({vorbis_track(vorbis, 22050, 2)}, vorbis_blocks), ZQ_STATUS_INVALID_ARGUMENT},
        {"Vorbis track of 0 channels", zqtest::webm_file({vorbis_track(vorbis, 22050, 0)}, vorbis_blocks),
         ZQ_STATUS_INVALID_ARGUMENT},
        {"a Vorbis frame libvorbis refuses", zqtest::webm_file({vorbis_track(vorbis, 22050, 1)}, {{1, {vorbis[0]}}}),
         ZQ_STATUS_INVALID_STATE},
    };
    // Each case is written to a temporary file and opened through the module. Only the status is
    // checked, because the table pins the exact code for each kind of bad input.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempFile file(c.file);
        OpenedModule m(kWebm, file.path());
        EXPECT_EQ(m.status(), c.status);
    }
    // A path that cannot be opened yields an I/O error, distinct from the content failures above.
    OpenedModule missing(kWebm, "/nonexistent/file.webm");
    EXPECT_EQ(missing.status(), ZQ_STATUS_IO_ERROR);
    // destroy must accept null, as the allocation test below relies on it.
    zq_webm_source_destroy(nullptr);
}

TEST(WebmSource, IoCallbacks)
{
    TempFile file(Bytes{1, 2, 3, 4, 5});
    zq_webm_source_t source{};
    // Only the file member is set. The callbacks are driven directly on a five-byte file, without
    // a demuxer.
    source.file = std::fopen(file.path().c_str(), "rb");
    ASSERT_NE(source.file, nullptr);
    uint8_t buffer[8] = {};
    // A read that fills the whole request returns 1.
    EXPECT_EQ(zq_webm_io_read(buffer, 2, &source), 1);
    EXPECT_EQ(zq_webm_io_tell(&source), 2);
    EXPECT_EQ(zq_webm_io_read(buffer, 8, &source), 0); // the end: 3 bytes stored all the same
    EXPECT_EQ(buffer[2], 5);
    EXPECT_EQ(zq_webm_io_seek(1, 5, &source), 0); // an unknown whence seeks from the start
    EXPECT_EQ(zq_webm_io_tell(&source), 1);
    // One byte back from the end of a five-byte file is offset 4.
    EXPECT_EQ(zq_webm_io_seek(-1, NESTEGG_SEEK_END, &source), 0);
    EXPECT_EQ(zq_webm_io_tell(&source), 4);
    // Relative to the current offset 4, two back gives 2.
    EXPECT_EQ(zq_webm_io_seek(-2, NESTEGG_SEEK_CUR, &source), 0);
    EXPECT_EQ(zq_webm_io_tell(&source), 2);
    // A negative absolute offset is refused with -1.
    EXPECT_EQ(zq_webm_io_seek(-10, NESTEGG_SEEK_SET, &source), -1);
    std::fclose(source.file);
}

TEST(WebmSource, AllocationFailuresDuringOpen)
{
    for (const char *name : {"opus_48k_stereo.webm", "vorbis_44k_stereo.webm", "video_then_opus.webm"}) {
        SCOPED_TRACE(name);
        const std::string path = webm(name);
        // The lambda hands the open status to the helper. On any failure the output pointer must
        // still be null, so the unconditional destroy has nothing to free.
        const int64_t count = zqtest::expect_allocation_failures_handled([&] {
            void *object = nullptr;
            const zq_status_t status = zq_webm_source_open(path.c_str(), &object);
            if (status != ZQ_STATUS_SUCCESS) {
                EXPECT_EQ(object, nullptr);
            }
            zq_webm_source_destroy(object);
            return status;
        });
        EXPECT_GT(count, 8);
    }
}

} // namespace
