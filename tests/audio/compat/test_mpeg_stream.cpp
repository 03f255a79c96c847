// The libmpg123 stream under the dr_mp3 stand-in: damaged streams decode
// without a line on the console, and the samples are the ones libsndfile's
// MPEG reader gives for the same files.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "audio/compat/dr_libs/mpeg_stream.h"
#include "audio/formats/pcm/mp3_source.h"
#include "support/capture_stdout.h"
#include "support/temp_file.h"

namespace {

using Bytes = std::vector<uint8_t>;
using zqtest::fixture_path;

// speech_16k_plain.mp3 is MPEG-2 Layer III at 24 kbit/s and 16 kHz without
// tag: frames of 108 bytes, 109 with the padding bit, from the first byte.
std::vector<size_t> frame_offsets(const Bytes &mp3)
{
    std::vector<size_t> offsets;
    // Walks the frames from the start of the file while a 0xFF sync byte remains with at least 4
    // bytes left. The padding bit is bit 1 of the third header byte. For example, 0x48 gives (0x48
    // >> 1) & 1 = 0, so the step is 108 bytes, while 0x4A gives 109.
    for (size_t at = 0; at + 4 <= mp3.size() && mp3[at] == 0xFF; at += 108 + ((mp3[at + 2] >> 1) & 1))
        offsets.push_back(at);
    return offsets;
}

struct Damaged {
    const char *what;
    Bytes bytes;
};

// Streams on which libmpg123 has something to say: a frame header wiped
// out (it resyncs), and main data overwritten in many frames (Huffman data
// that does not dequantize).
std::vector<Damaged> damaged_streams()
{
    const Bytes mp3 = zqtest::read_file(fixture_path("pcm/speech_16k_plain.mp3"));
    const std::vector<size_t> frames = frame_offsets(mp3);
    EXPECT_EQ(frames.size(), 86u);
    // Later steps index frames[10] and frames up to index 75, so a shorter list returns no streams
    // rather than reading past the end.
    if (frames.size() < 80) return {};
    Bytes header = mp3;
    // Zeroes all four header bytes of the eleventh frame, which takes away its sync.
    for (int i = 0; i < 4; ++i) header[frames[10] + i] = 0;
    Bytes data = mp3;
    // Damages eleven frames (5, 12, …, 75). In each, eleven bytes at offsets 8, 17, …, 98 are
    // inverted, all of them past the 4-byte header.
    for (size_t k = 5; k < 80; k += 7) {
        for (size_t j = 8; j < 100; j += 9) data[frames[k] + j] ^= 0xFF;
    }
    return {{"a wiped frame header", header}, {"overwritten main data", data}};
}

TEST(MpegStream, DamagedStreamsDecodeWithoutALineOnTheConsole)
{
    for (const Damaged &d : damaged_streams()) {
        SCOPED_TRACE(d.what);
        const zqtest::TempFile file(d.bytes, ".mp3");
        // Both statuses start as a failure, so a skipped open or read still fails the checks
        // below.
        zq_status_t open = ZQ_STATUS_RUNTIME_ERROR;
        zq_status_t read = ZQ_STATUS_RUNTIME_ERROR;
        std::string out;
        // stdout is captured inside the stderr capture, so both streams are collected from the
        // same run of the lambda.
        const std::string err = zqtest::capture_stderr([&] {
            out = zqtest::capture_stdout([&] {
                void *object = nullptr;
                open = zq_mp3_source_open(file.path().c_str(), &object);
                if (open == ZQ_STATUS_SUCCESS) {
                    // The buffer is sized from the source's reported length, and the read asks for
                    // exactly that many samples.
                    std::vector<int16_t> samples(static_cast<size_t>(zq_mp3_source_length(object)));
                    read = zq_mp3_source_read(object, static_cast<int>(samples.size()), samples.data());
                }
                zq_mp3_source_destroy(object);
            });
        });
        EXPECT_EQ(open, ZQ_STATUS_SUCCESS);
        EXPECT_EQ(read, ZQ_STATUS_SUCCESS);
        EXPECT_EQ(err, "");
        EXPECT_EQ(out, "");
    }
}

// libsndfile reading MPEG from a file through virtual I/O that keeps the end
// of the file from it, as the stream keeps it from libmpg123.
struct SndfileMpeg {
    FILE *file = nullptr;
    SNDFILE *decoder = nullptr;
    SF_INFO info{};

    static sf_count_t length(void *user)
    {
        FILE *f = static_cast<SndfileMpeg *>(user)->file;
        const off_t here = ftello(f);
        fseeko(f, 0, SEEK_END);
        const off_t end = ftello(f);
        fseeko(f, here, SEEK_SET);
        return end;
    }
    static sf_count_t seek(sf_count_t offset, int whence, void *user)
    {
        FILE *f = static_cast<SndfileMpeg *>(user)->file;
        // Any SEEK_END request fails with -1, so the length of the file is known only through the
        // length callback.
        if (whence == SEEK_END || fseeko(f, offset, whence) != 0) return -1;
        return ftello(f);
    }
    static sf_count_t read(void *out, sf_count_t count, void *user)
    {
        // A zero or negative request reads nothing.
        return count <= 0 ? 0
                          : static_cast<sf_count_t>(
                                std::fread(out, 1, count, static_cast<SndfileMpeg *>(user)->file));
    }
    // The file is read-only, so a write always reports zero bytes.
    static sf_count_t write(const void *, sf_count_t, void *) { return 0; }
    static sf_count_t tell(void *user) { return ftello(static_cast<SndfileMpeg *>(user)->file); }

    explicit SndfileMpeg(const std::string &path)
    {
        // The table is static, so it stays valid after the constructor returns. Each callback gets
        // `this` back as its user pointer, which is why copying is deleted.
        static SF_VIRTUAL_IO io = {length, seek, read, write, tell};
        file = std::fopen(path.c_str(), "rb");
        if (file) decoder = sf_open_virtual(&io, SFM_READ, &info, this);
        // With clipping on, libsndfile saturates out-of-range float samples when it converts them
        // to short.
        if (decoder) sf_command(decoder, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    }
    ~SndfileMpeg()
    {
        if (decoder) sf_close(decoder);
        if (file) std::fclose(file);
    }
    SndfileMpeg(const SndfileMpeg &) = delete;
    SndfileMpeg &operator=(const SndfileMpeg &) = delete;
};

// Reads the whole file both ways, in requests of 4096 frames.
void compare_with_libsndfile(const std::string &path)
{
    const uint64_t request = 4096;
    SndfileMpeg reference(path);
    ASSERT_NE(reference.decoder, nullptr);
    ASSERT_EQ(reference.info.format & SF_FORMAT_TYPEMASK, SF_FORMAT_MPEG);
    zq_mpeg_stream stream;
    ASSERT_TRUE(zq_mpeg_open(&stream, path.c_str()));
    EXPECT_EQ(stream.channels, reference.info.channels);
    EXPECT_EQ(stream.sample_rate, reference.info.samplerate);
    // libsndfile reports SF_COUNT_MAX when the length is unknown, and the stream is expected to
    // report INT64_MAX in that case.
    EXPECT_EQ(stream.frames, reference.info.frames == SF_COUNT_MAX ? INT64_MAX : reference.info.frames);
    // Two samples per frame are enough for either mono or stereo.
    std::vector<int16_t> ours(request * 2);
    std::vector<int16_t> theirs(request * 2);
    uint64_t total = 0;
    for (;;) {
        const uint64_t got = zq_mpeg_read_s16(&stream, request, ours.data());
        const auto expected =
            static_cast<uint64_t>(sf_readf_short(reference.decoder, theirs.data(), request));
        EXPECT_EQ(got, expected) << "after " << total << " frames";
        // Compares only the frames that both sides returned, times the channel count.
        const size_t samples = std::min(got, expected) * static_cast<size_t>(stream.channels);
        size_t differ = 0;
        for (size_t i = 0; i < samples; ++i) differ += ours[i] != theirs[i];
        EXPECT_EQ(differ, 0u) << "after " << total << " frames";
        total += got;
        // Stops at a short read (the end of the stream) or at the first mismatch, so one fault is
        // not reported again for every later block.
        if (got < request || got != expected || differ != 0) break;
    }
    // Fails if both decoders return nothing right away, which the loop alone would accept.
    EXPECT_GT(total, 0u);
    zq_mpeg_close(&stream);
}

TEST(MpegStream, SamplesAreThoseOfLibsndfilesMpegReader)
{
    std::vector<Damaged> files;
    for (const char *name :
         {"speech_16k_id3.mp3", "speech_16k_plain.mp3", "stereo_44k.mp3", "vbr_no_xing.mp3", "cut.mp3"})
        files.push_back({name, zqtest::read_file(fixture_path(std::string("pcm/") + name))});
    // The damaged streams join the fixture files, and each one is named by its description.
    for (Damaged &d : damaged_streams()) files.push_back(std::move(d));
    for (const Damaged &d : files) {
        SCOPED_TRACE(d.what);
        const zqtest::TempFile file(d.bytes, ".mp3");
        // libsndfile's own libmpg123 handle speaks up on the damaged streams.
        zqtest::capture_stderr([&] { compare_with_libsndfile(file.path()); });
    }
}

// The sample is scaled by 32768, rounded half to even, clamped to the int16_t range, and NaN gives
// 0. For example, 1.5 and 2.5 both give 2, 32766.5 gives 32766, and 1.0 gives 32768, which clamps
// to 32767.
TEST(MpegStream, FloatSamplesSaturateAndRoundToEven)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        float x;
        int16_t s16;
    } cases[] = {
        {0.0f, 0},
        {0.5f, 16384},
        {-0.5f, -16384},
        {1.5f / 32768, 2},
        {2.5f / 32768, 2},
        {-1.5f / 32768, -2},
        {32766.5f / 32768, 32766},
        {32766.75f / 32768, 32767},
        {1.0f, 32767},
        {2.0f, 32767},
        {-1.0f, -32768},
        {-2.0f, -32768},
        {inf, 32767},
        {-inf, -32768},
        {nan, 0},
    };
    for (const auto &c : cases) EXPECT_EQ(zq_mpeg_sample_to_s16(c.x), c.s16) << c.x;
}

} // namespace
