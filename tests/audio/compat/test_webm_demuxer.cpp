// The nestegg stand-in over libwebm: tracks, codec private data, packets in
// file order, lacing, the end of the stream, and files it must refuse.
#include <gtest/gtest.h>

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "audio/compat/nestegg/nestegg.h"
#include "support/alloc_walk.h"
#include "support/temp_file.h"
#include "support/webm_writer.h"

namespace {

using Bytes = std::vector<uint8_t>;
using zqtest::TempFile;
using zqtest::WebmBlock;
using zqtest::WebmTrack;

// Adapts stdio to the nestegg read callback: 1 only when the whole length was read, 0 when a short
// read hit end of file, and -1 on any other error, so a partial final chunk counts as the end, not
// as data.
int io_read(void *buffer, size_t length, void *userdata)
{
    FILE *file = static_cast<FILE *>(userdata);
    if (std::fread(buffer, 1, length, file) == length) return 1;
    return std::feof(file) ? 0 : -1;
}
// Maps whence 2 to SEEK_END and 1 to SEEK_CUR; every other value seeks from the start. Returns 0
// on success and -1 on failure.
int io_seek(int64_t offset, int whence, void *userdata)
{
    const int origin = whence == 2 ? SEEK_END : whence == 1 ? SEEK_CUR : SEEK_SET;
    return std::fseek(static_cast<FILE *>(userdata), static_cast<long>(offset), origin) == 0 ? 0 : -1;
}
int64_t io_tell(void *userdata) { return std::ftell(static_cast<FILE *>(userdata)); }

// A demuxer over a file, released on scope exit.
class Demuxed {
public:
    explicit Demuxed(const std::string &path) : file_(std::fopen(path.c_str(), "rb"))
    {
        // The io struct passes `file_` as userdata, so each callback above receives this FILE.
        result = nestegg_init(&context, nestegg_io{io_read, io_seek, io_tell, file_}, nullptr, -1);
    }
    ~Demuxed()
    {
        nestegg_destroy(context);
        if (file_) std::fclose(file_);
    }
    // Every packet until the end: (track, frames).
    std::vector<std::pair<unsigned, std::vector<Bytes>>> packets(int *last = nullptr)
    {
        std::vector<std::pair<unsigned, std::vector<Bytes>>> out;
        nestegg_packet *packet = nullptr;
        int r = 0;
        // Each packet yields its track index and every frame's bytes; frame counts above 1 come
        // from lacing.
        while ((r = nestegg_read_packet(context, &packet)) > 0) {
            unsigned track = 0, count = 0;
            EXPECT_EQ(nestegg_packet_track(packet, &track), 0);
            EXPECT_EQ(nestegg_packet_count(packet, &count), 0);
            std::vector<Bytes> frames;
            for (unsigned j = 0; j < count; ++j) {
                unsigned char *data = nullptr;
                size_t length = 0;
                EXPECT_EQ(nestegg_packet_data(packet, j, &data, &length), 0);
                // The bytes are copied because the packet that holds them is freed at the end of
                // this iteration.
                frames.emplace_back(data, data + length);
            }
            unsigned char *data = nullptr;
            size_t length = 0;
            // One index past the frame count must be refused.
            EXPECT_EQ(nestegg_packet_data(packet, count, &data, &length), -1);
            out.emplace_back(track, frames);
            nestegg_free_packet(packet);
        }
        // When reading stops, the out-parameter must come back null, so there is nothing left to
        // free.
        EXPECT_EQ(packet, nullptr);
        if (last) *last = r;
        return out;
    }
    nestegg *context = nullptr;
    // Stays -1 until nestegg_init has run; 0 means the file was accepted.
    int result = -1;

private:
    // Null if fopen failed; the destructor closes it only when it is set.
    FILE *file_;
};

// The fixture has VP8 video at index 0 and Opus audio at index 1; index 2 is past the track count.
TEST(WebmDemuxer, FixtureTracksAndPackets)
{
    Demuxed d(zqtest::fixture_path("webm/video_then_opus.webm"));
    ASSERT_EQ(d.result, 0);
    unsigned tracks = 0;
    ASSERT_EQ(nestegg_track_count(d.context, &tracks), 0);
    ASSERT_EQ(tracks, 2u);
    EXPECT_EQ(nestegg_track_type(d.context, 0), NESTEGG_TRACK_VIDEO);
    EXPECT_EQ(nestegg_track_codec_id(d.context, 0), NESTEGG_CODEC_VP8);
    EXPECT_EQ(nestegg_track_type(d.context, 1), NESTEGG_TRACK_AUDIO);
    EXPECT_EQ(nestegg_track_codec_id(d.context, 1), NESTEGG_CODEC_OPUS);
    EXPECT_EQ(nestegg_track_type(d.context, 2), -1);
    nestegg_audio_params params{};
    // Audio parameters are refused for a video track.
    EXPECT_EQ(nestegg_track_audio_params(d.context, 0, &params), -1);
    ASSERT_EQ(nestegg_track_audio_params(d.context, 1, &params), 0);
    EXPECT_EQ(params.rate, 16000.0); // ffmpeg writes the input rate
    EXPECT_EQ(params.channels, 1u);
    unsigned count = 0;
    ASSERT_EQ(nestegg_track_codec_data_count(d.context, 1, &count), 0);
    EXPECT_EQ(count, 1u);
    unsigned char *data = nullptr;
    size_t length = 0;
    ASSERT_EQ(nestegg_track_codec_data(d.context, 1, 0, &data, &length), 0);
    ASSERT_GE(length, 8u);
    // Opus keeps its codec private data as one item that starts with the OpusHead magic.
    EXPECT_EQ(std::memcmp(data, "OpusHead", 8), 0);
    int last = 1;
    const auto packets = d.packets(&last);
    EXPECT_EQ(last, 0);
    int video = 0, audio = 0;
    // Track 0 is counted as video and every other track as audio.
    for (const auto &p : packets) (p.first == 0 ? video : audio)++;
    EXPECT_EQ(video, 10);
    EXPECT_GE(audio, 50); // 1 s of 20 ms frames
    // The end of the stream stays the end.
    nestegg_packet *packet = nullptr;
    // A second read after the end returns 0 again instead of failing.
    EXPECT_EQ(nestegg_read_packet(d.context, &packet), 0);
}

// The Vorbis codec private block holds the identification, comment and setup headers, whose
// packet-type bytes are 1, 3 and 5, each followed by "vorbis"; index 3 is refused.
TEST(WebmDemuxer, VorbisCodecPrivateSplitsIntoThreeHeaders)
{
    Demuxed d(zqtest::fixture_path("webm/vorbis_44k_stereo.webm"));
    ASSERT_EQ(d.result, 0);
    unsigned count = 0;
    ASSERT_EQ(nestegg_track_codec_data_count(d.context, 0, &count), 0);
    ASSERT_EQ(count, 3u);
    const uint8_t kinds[3] = {1, 3, 5};
    for (unsigned k = 0; k < 3; ++k) {
        unsigned char *data = nullptr;
        size_t length = 0;
        ASSERT_EQ(nestegg_track_codec_data(d.context, 0, k, &data, &length), 0);
        ASSERT_GE(length, 7u);
        EXPECT_EQ(data[0], kinds[k]);
        EXPECT_EQ(std::memcmp(data + 1, "vorbis", 6), 0);
    }
    unsigned char *data = nullptr;
    size_t length = 0;
    EXPECT_EQ(nestegg_track_codec_data(d.context, 0, 3, &data, &length), -1);
}

// Xiph lacing: the first byte is the header count minus one; each length except the last is a run
// of 255s plus a final byte, and the last header takes the rest. ha (300 bytes) needs two length
// bytes, 255 and 45.
TEST(WebmDemuxer, XiphLacingTable)
{
    const Bytes ha(300, 0xAA), hb(3, 0xBB), hc(5, 0xCC);
    struct Case {
        const char *name;
        Bytes codec_private;
        int count_result;
        unsigned count;
        int data_result; // of the last item
    } cases[] = {
        {"three headers", zqtest::xiph_lace({ha, hb, hc}), 0, 3, 0},
        {"one header", zqtest::xiph_lace({ha}), 0, 1, 0},
        {"four headers", zqtest::xiph_lace({ha, hb, hc, hc}), -1, 0, -1},
        {"lengths past the end", Bytes{2, 255, 255, 10, 1, 2}, 0, 3, -1},
        {"lacing cut short", Bytes{2, 255}, 0, 3, -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        WebmTrack track;
        track.codec_id = "A_VORBIS";
        track.codec_private = c.codec_private;
        TempFile file(zqtest::webm_file({track}, {}));
        Demuxed d(file.path());
        ASSERT_EQ(d.result, 0);
        // Seeded with a value no case expects, so a count that is never written would show.
        unsigned count = 99;
        EXPECT_EQ(nestegg_track_codec_data_count(d.context, 0, &count), c.count_result);
        if (c.count_result != 0) continue;
        EXPECT_EQ(count, c.count);
        unsigned char *data = nullptr;
        size_t length = 0;
        // The last item depends on every length before it, so it is the one checked.
        EXPECT_EQ(nestegg_track_codec_data(d.context, 0, count - 1, &data, &length), c.data_result);
        if (c.data_result == 0 && count == 3) {
            Bytes got;
            ASSERT_EQ(nestegg_track_codec_data(d.context, 0, 0, &data, &length), 0);
            EXPECT_EQ(Bytes(data, data + length), ha);
            ASSERT_EQ(nestegg_track_codec_data(d.context, 0, 1, &data, &length), 0);
            EXPECT_EQ(Bytes(data, data + length), hb);
            ASSERT_EQ(nestegg_track_codec_data(d.context, 0, 2, &data, &length), 0);
            EXPECT_EQ(Bytes(data, data + length), hc);
        }
    }
    // No codec private data at all.
    WebmTrack bare;
    bare.codec_id = "A_VORBIS";
    TempFile file(zqtest::webm_file({bare}, {}));
    Demuxed d(file.path());
    unsigned count = 0;
    // A Vorbis track without codec private data reports no count.
    EXPECT_EQ(nestegg_track_codec_data_count(d.context, 0, &count), -1);
}

// Tracks numbered 1 and 2 become indices 0 and 1. The block for track 9, which has no entry, is
// dropped, so five blocks give four packets in file order.
TEST(WebmDemuxer, PacketsInFileOrderWithLacedFramesAndUnknownTracksSkipped)
{
    WebmTrack video{1, 1, "V_VP8", {}, 0, 0};
    WebmTrack audio{2, 2, "A_OPUS", {}, 48000, 1};
    const Bytes f1{1, 2, 3}, f2(600, 4), f3{5};
    TempFile file(zqtest::webm_file({video, audio},
                                    {{2, {f1}}, {1, {f2}}, {9, {f3}}, {2, {f1, f2, f3}}, {2, {f3}, true}}));
    Demuxed d(file.path());
    ASSERT_EQ(d.result, 0);
    int last = 1;
    const auto packets = d.packets(&last);
    EXPECT_EQ(last, 0);
    ASSERT_EQ(packets.size(), 4u);
    EXPECT_EQ(packets[0], (std::pair<unsigned, std::vector<Bytes>>{1, {f1}}));
    EXPECT_EQ(packets[1], (std::pair<unsigned, std::vector<Bytes>>{0, {f2}}));
    EXPECT_EQ(packets[2], (std::pair<unsigned, std::vector<Bytes>>{1, {f1, f2, f3}}));
    EXPECT_EQ(packets[3], (std::pair<unsigned, std::vector<Bytes>>{1, {f3}}));
}

TEST(WebmDemuxer, RefusedFiles)
{
    WebmTrack audio;
    const Bytes good = zqtest::webm_file({audio}, {{1, {{1, 2, 3}}}});
    // A CodecPrivate claiming 2^40 bytes in a file of a few hundred.
    WebmTrack huge = audio;
    huge.codec_private = {'O', 'p', 'u', 's', 'H', 'e', 'a', 'd'};
    Bytes huge_file = zqtest::webm_file({huge}, {});
    // 0x63A2 is the CodecPrivate ID; 0x01 marks an eight-byte size whose seven value bytes follow,
    // here 8.
    const Bytes pattern{0x63, 0xA2, 0x01, 0, 0, 0, 0, 0, 0, 8};
    auto at = std::search(huge_file.begin(), huge_file.end(), pattern.begin(), pattern.end());
    ASSERT_NE(at, huge_file.end());
    at[4] = 0x01; // 2^40 + 8
    // The same with the Tracks and TrackEntry around it as large, so that no
    // parent's size stops the parser before the CodecPrivate's.
    Bytes nested = huge_file;
    // Each parent ID is searched together with its 0x01 marker, so the match is an element whose
    // size is written in eight bytes, and a high value byte of that size is raised.
    for (const Bytes &id : {Bytes{0x16, 0x54, 0xAE, 0x6B, 0x01}, Bytes{0xAE, 0x01}}) {
        auto where = std::search(nested.begin(), nested.end(), id.begin(), id.end());
        ASSERT_NE(where, nested.end());
        where[static_cast<long>(id.size()) + 2] = 0x02; // 2^41 and more
    }
    struct Case {
        const char *name;
        Bytes bytes;
    } cases[] = {
        {"Matroska DocType", zqtest::webm_file({audio}, {{1, {{1, 2, 3}}}}, "matroska")},
        {"cut inside the headers", Bytes(good.begin(), good.begin() + 60)},
        {"no EBML header", Bytes(good.begin() + 60, good.end())},
        {"empty", Bytes{}},
        {"element larger than the file", huge_file},
        {"elements and their parents larger than the file", nested},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempFile file(c.bytes);
        Demuxed d(file.path());
        EXPECT_EQ(d.result, -1);
        EXPECT_EQ(d.context, nullptr);
    }
}

// The cut file's packets must be an exact prefix of the whole file's, both tracks and bytes, with
// more than five of them. Both the end and an error are accepted where the cut falls.
TEST(WebmDemuxer, CutFileEndsAtItsLastWholeBlock)
{
    const Bytes whole = zqtest::read_file(zqtest::fixture_path("webm/opus_48k_mono.webm"));
    const Bytes cut_bytes = zqtest::read_file(zqtest::fixture_path("webm/opus_cut_audio.webm"));
    ASSERT_FALSE(cut_bytes.empty());
    Demuxed all(zqtest::fixture_path("webm/opus_48k_mono.webm"));
    Demuxed cut(zqtest::fixture_path("webm/opus_cut_audio.webm"));
    ASSERT_EQ(cut.result, 0);
    const auto full_packets = all.packets();
    int last = 1;
    const auto cut_packets = cut.packets(&last);
    EXPECT_LE(last, 0);
    ASSERT_GT(cut_packets.size(), 5u);
    ASSERT_LT(cut_packets.size(), full_packets.size());
    for (size_t i = 0; i < cut_packets.size(); ++i) EXPECT_EQ(cut_packets[i], full_packets[i]) << i;
}

// Every init or read failure must be ZQ_NESTEGG_OUT_OF_MEMORY and is reported as
// ZQ_STATUS_OUT_OF_MEMORY; a clean run to the end of the stream reports success.
TEST(WebmDemuxer, AllocationFailuresDuringInitAndReading)
{
    const std::string path = zqtest::fixture_path("webm/video_then_opus.webm");
    zqtest::expect_allocation_failures_handled([&] {
        FILE *file = std::fopen(path.c_str(), "rb");
        nestegg *context = nullptr;
        const int r = nestegg_init(&context, nestegg_io{io_read, io_seek, io_tell, file}, nullptr, -1);
        zq_status_t status = r == 0 ? ZQ_STATUS_SUCCESS : ZQ_STATUS_OUT_OF_MEMORY;
        EXPECT_TRUE(r == 0 || r == ZQ_NESTEGG_OUT_OF_MEMORY) << r;
        nestegg_packet *packet = nullptr;
        int p = 0;
        while (r == 0 && (p = nestegg_read_packet(context, &packet)) > 0) nestegg_free_packet(packet);
        // p is 0 only at the end of the stream, so any other value is a read failure.
        if (r == 0 && p != 0) {
            EXPECT_EQ(p, ZQ_NESTEGG_OUT_OF_MEMORY);
            status = ZQ_STATUS_OUT_OF_MEMORY;
        }
        nestegg_destroy(context);
        std::fclose(file);
        return status;
    });
}

} // namespace
