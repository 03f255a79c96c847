// MP3 read once with the frame count its Xing/Info header states, against the
// counted decode: the module's stated open and confirm, and the whole-file
// decode over headers that state too much, too little or nothing, cut and
// padded files, and the WAV/FLAC/MP3 fuzz seeds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "audio/audio_source.h"
#include "audio/formats/pcm/mp3_source.h"
#include "common/alloc.h"
#include "support/decode_paths.h"
#include "support/temp_file.h"

namespace {

using zqtest::fixture_path;
using zqtest::TempFile;
using Bytes = std::vector<uint8_t>;

// Offset of the big-endian frame count in the file's Xing/Info header.
size_t info_frames_offset(const Bytes &bytes)
{
    for (const char *tag : {"Xing", "Info"}) {
        const auto at = std::search(bytes.begin(), bytes.end(), tag, tag + 4);
        if (at != bytes.end()) {
            const size_t offset = static_cast<size_t>(at - bytes.begin());
            EXPECT_TRUE(bytes[offset + 7] & 1) << "the header holds no frame count";
            return offset + 8;
        }
    }
    ADD_FAILURE() << "no Xing/Info header";
    return 0;
}

Bytes with_info_frames(Bytes bytes, uint32_t frames)
{
    const size_t at = info_frames_offset(bytes);
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(frames >> (24 - 8 * i));
    return bytes;
}

struct Opened {
    explicit Opened(const std::string &path, bool stated)
    {
        status = stated ? zq_mp3_source_open_stated(path.c_str(), &object) : zq_mp3_source_open(path.c_str(), &object);
    }
    ~Opened() { zq_mp3_source_destroy(object); }
    Opened(const Opened &) = delete;
    Opened &operator=(const Opened &) = delete;
    void *object = nullptr;
    zq_status_t status;
};

TEST(Mp3StatedLength, TakenFromTheInfoHeaderAndConfirmedAfterTheLastRead)
{
    for (const char *name : {"pcm/speech_16k_id3.mp3", "pcm/stereo_44k.mp3"}) {
        SCOPED_TRACE(name);
        Opened counted(fixture_path(name), false), stated(fixture_path(name), true);
        ASSERT_EQ(counted.status, ZQ_STATUS_SUCCESS);
        ASSERT_EQ(stated.status, ZQ_STATUS_SUCCESS);
        const int length = zq_mp3_source_length(counted.object);
        ASSERT_EQ(zq_mp3_source_length(stated.object), length);
        std::vector<int16_t> a(static_cast<size_t>(length)), b(a.size());
        ASSERT_EQ(zq_mp3_source_read(counted.object, length, a.data()), ZQ_STATUS_SUCCESS);
        ASSERT_EQ(zq_mp3_source_read(stated.object, length, b.data()), ZQ_STATUS_SUCCESS);
        EXPECT_EQ(a, b);
        EXPECT_EQ(zq_mp3_source_confirm(stated.object), ZQ_STATUS_SUCCESS);
        EXPECT_EQ(zq_mp3_source_confirm(counted.object), ZQ_STATUS_SUCCESS);
    }
}

// The converter may leave the last frames unread: confirming decodes them.
TEST(Mp3StatedLength, ConfirmedWhenTheLastFramesWereLeftUnread)
{
    Opened stated(fixture_path("pcm/speech_16k_id3.mp3"), true);
    ASSERT_EQ(stated.status, ZQ_STATUS_SUCCESS);
    std::vector<int16_t> out(47000);
    ASSERT_EQ(zq_mp3_source_read(stated.object, 47000, out.data()), ZQ_STATUS_SUCCESS);
    EXPECT_EQ(zq_mp3_source_confirm(stated.object), ZQ_STATUS_SUCCESS);
}

// Through the audio source, as a file call reads it: off 16000 Hz through the
// converter, at 16000 Hz in one read. The stated length is confirmed, so the
// file is read once.
TEST(Mp3StatedLength, TheAudioSourceReadsAStatedFileOnce)
{
    for (const char *name : {"pcm/stereo_44k.mp3", "pcm/speech_16k_id3.mp3"}) {
        SCOPED_TRACE(name);
        zq_audio_source_t *source = nullptr;
        ASSERT_EQ(zq_audio_source_open(fixture_path(name).c_str(), ZQ_LENGTH_STATED, &source), ZQ_STATUS_SUCCESS);
        const int32_t length = zq_audio_source_length(source);
        std::vector<int16_t> out(static_cast<size_t>(length));
        EXPECT_EQ(zq_audio_source_read(source, length, out.data()), ZQ_STATUS_SUCCESS);
        EXPECT_EQ(zq_audio_source_confirm(source), ZQ_STATUS_SUCCESS);
        zq_audio_source_delete(source);
    }
}

// No count, or one the file's bytes cannot carry (24 frames a byte at
// most), which would otherwise size a buffer for audio that is not there.
TEST(Mp3StatedLength, StreamsWithoutAPlausibleFrameCountAreNotOpenedThatWay)
{
    const Bytes bytes = zqtest::read_file(fixture_path("pcm/speech_16k_id3.mp3"));
    const uint32_t too_many = static_cast<uint32_t>(bytes.size() * 24 / 576 + 6);
    const TempFile huge(with_info_frames(bytes, 0x7FFFFFFFu), ".mp3");
    const TempFile just_too_many(with_info_frames(bytes, too_many), ".mp3");
    for (const std::string &path : {fixture_path("pcm/speech_16k_plain.mp3"), fixture_path("pcm/vbr_no_xing.mp3"),
                                    fixture_path("pcm/cut.mp3"), huge.path(), just_too_many.path()}) {
        SCOPED_TRACE(path);
        Opened stated(path, true);
        EXPECT_NE(stated.status, ZQ_STATUS_SUCCESS);
        EXPECT_EQ(stated.object, nullptr);
    }
}

// The most frames the file's bytes can carry, stated while the stream holds
// far fewer: the buffer for that count cannot be had under the allocation
// limit, and the outcome is the counted decode's, whose buffer can.
TEST(Mp3StatedLength, AStatedBufferThatCannotBeHadLeavesTheOutcomeToCounting)
{
    const Bytes bytes = zqtest::read_file(fixture_path("pcm/speech_16k_id3.mp3"));
    const TempFile file(with_info_frames(bytes, static_cast<uint32_t>(bytes.size() * 24 / 576)), ".mp3");
    constexpr size_t kLimit = 256 * 1024;
    {
        Opened stated(file.path(), true);
        ASSERT_EQ(stated.status, ZQ_STATUS_SUCCESS);
        EXPECT_GT(static_cast<size_t>(zq_mp3_source_length(stated.object)) * sizeof(int16_t), kLimit);
    }
    zq_mem_fail_above(kLimit);
    const zqtest::DecodedFile counted = zqtest::decode_file(file.path(), ZQ_LENGTH_COUNTED);
    EXPECT_EQ(counted.status, ZQ_STATUS_SUCCESS);
    EXPECT_FALSE(counted.samples.empty());
    zqtest::expect_same_decode(file.path());
    zq_mem_fail_above(0);
}

TEST(Mp3StatedLength, ACutFileIsNotConfirmed)
{
    const Bytes bytes = zqtest::read_file(fixture_path("pcm/speech_16k_id3.mp3"));
    const TempFile cut(Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(bytes.size() / 2)), ".mp3");
    Opened stated(cut.path(), true);
    ASSERT_EQ(stated.status, ZQ_STATUS_SUCCESS);
    const int length = zq_mp3_source_length(stated.object);
    EXPECT_EQ(length, 48000); // what the header says
    std::vector<int16_t> out(static_cast<size_t>(length));
    EXPECT_EQ(zq_mp3_source_read(stated.object, length, out.data()), ZQ_STATUS_IO_ERROR);
    EXPECT_NE(zq_mp3_source_confirm(stated.object), ZQ_STATUS_SUCCESS);
}

// Whole-file decodes, stated against counted, over every way the header's
// count can be wrong, cuts at many places and data after the stated end.
TEST(Mp3StatedLength, DamagedFilesDecodeAlikeBothWays)
{
    for (const char *name : {"pcm/speech_16k_id3.mp3", "pcm/stereo_44k.mp3"}) {
        SCOPED_TRACE(name);
        const Bytes bytes = zqtest::read_file(fixture_path(name));
        const size_t at = info_frames_offset(bytes);
        const uint32_t frames = static_cast<uint32_t>(bytes[at]) << 24 | bytes[at + 1] << 16 | bytes[at + 2] << 8 |
                                bytes[at + 3];
        for (uint32_t count : {0u, 1u, frames / 2, frames - 1, frames + 1, 2 * frames, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
            SCOPED_TRACE("header states " + std::to_string(count) + " frames");
            const TempFile file(with_info_frames(bytes, count), ".mp3");
            zqtest::expect_same_decode(file.path());
        }
        for (int step = 1; step < 32; ++step) {
            const size_t size = bytes.size() * static_cast<size_t>(step) / 32;
            SCOPED_TRACE("cut at " + std::to_string(size));
            const TempFile cut(Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size)), ".mp3");
            zqtest::expect_same_decode(cut.path());
        }
        Bytes doubled = bytes;
        doubled.insert(doubled.end(), bytes.begin(), bytes.end());
        Bytes garbage_tail = bytes;
        garbage_tail.insert(garbage_tail.end(), 3000, 0x5A);
        for (const Bytes &padded : {doubled, garbage_tail}) {
            const TempFile file(padded, ".mp3");
            zqtest::expect_same_decode(file.path());
        }
    }
}

TEST(Mp3StatedLength, PcmFuzzSeedsDecodeAlikeBothWays)
{
    const std::filesystem::path root = std::string(ZQ_SOURCE_DIR) + "/fuzz/corpus/fuzz_pcm_sources";
    int seeds = 0;
    for (const auto &entry : std::filesystem::directory_iterator(root)) {
        if (!entry.is_regular_file()) continue;
        zqtest::expect_same_decode(entry.path().string());
        ++seeds;
    }
    EXPECT_GT(seeds, 0);
}

} // namespace
