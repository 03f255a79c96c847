// The dr_flac, dr_mp3 and dr_wav stand-ins over libsndfile: the guarantees
// the format modules rely on.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "audio/compat/dr_libs/dr_flac.h"
#include "audio/compat/dr_libs/dr_mp3.h"
#include "audio/compat/dr_libs/dr_wav.h"
#include "common/alloc.h"
#include "support/temp_file.h"

namespace {

std::string pcm(const std::string &name) { return zqtest::fixture_path("pcm/" + name); }

// A drmp3 record (large: it holds the decode block) on the heap.
struct Mp3 {
    drmp3 *record = zq_mem_new<drmp3>();
    bool ok = false;
    explicit Mp3(const std::string &path) { ok = drmp3_init_file(record, path.c_str(), nullptr); }
    ~Mp3()
    {
        if (ok) drmp3_uninit(record);
        zq_mem_free(record);
    }
    std::vector<int16_t> read(uint64_t frames, uint64_t *got = nullptr)
    {
        std::vector<int16_t> out(frames * record->channels + 1);
        const uint64_t n = drmp3_read_pcm_frames_s16(record, frames, out.data());
        out.resize(n * record->channels);
        if (got) *got = n;
        return out;
    }
};

std::vector<int16_t> read_in_pieces(Mp3 &mp3, const std::vector<uint64_t> &pieces)
{
    std::vector<int16_t> all;
    for (uint64_t n : pieces) {
        const std::vector<int16_t> part = mp3.read(n);
        all.insert(all.end(), part.begin(), part.end());
    }
    for (;;) {
        const std::vector<int16_t> part = mp3.read(777);
        if (part.empty()) return all;
        all.insert(all.end(), part.begin(), part.end());
    }
}

TEST(PcmCompat, Mp3CountDecodesOnceAndReturnsToTheFirstFrame)
{
    for (const char *file : {"speech_16k_plain.mp3", "stereo_44k.mp3", "cut.mp3", "vbr_no_xing.mp3"}) {
        SCOPED_TRACE(file);
        Mp3 plain(pcm(file));
        ASSERT_TRUE(plain.ok);
        const std::vector<int16_t> expected = read_in_pieces(plain, {});

        Mp3 counted(pcm(file));
        ASSERT_TRUE(counted.ok);
        const uint64_t frames = drmp3_get_pcm_frame_count(counted.record);
        EXPECT_EQ(frames * counted.record->channels, expected.size());
        // Reads start again at the first frame, whatever the split (the
        // damaged end of cut.mp3 included).
        EXPECT_EQ(read_in_pieces(counted, {1, 4095, 4097, 3}), expected);
        // Counting again after reads counts the whole stream again.
        EXPECT_EQ(drmp3_get_pcm_frame_count(counted.record), frames);
        EXPECT_EQ(counted.read(frames).size(), expected.size());
    }
}

TEST(PcmCompat, Mp3WithoutXingHeaderDecodesToItsRealEnd)
{
    // A bitrate estimate puts the end at 31752 frames; the noise burst at
    // the start is followed by a faint tone that must all be decoded.
    Mp3 mp3(pcm("vbr_no_xing.mp3"));
    ASSERT_TRUE(mp3.ok);
    EXPECT_EQ(drmp3_get_pcm_frame_count(mp3.record), 155u * 576);
    uint64_t got = 0;
    mp3.read(155 * 576 + 10, &got);
    EXPECT_EQ(got, 155u * 576);
}

TEST(PcmCompat, ReadsStopForGoodAtTheEnd)
{
    drwav *wav = zq_mem_new<drwav>();
    ASSERT_TRUE(drwav_init_file(wav, pcm("short_300.wav").c_str(), nullptr));
    std::vector<int16_t> out(1000);
    EXPECT_EQ(drwav_read_pcm_frames_s16(wav, 1000, out.data()), 300u);
    EXPECT_EQ(drwav_read_pcm_frames_s16(wav, 1, out.data()), 0u);
    EXPECT_EQ(drwav_read_pcm_frames_s16(wav, 1, out.data()), 0u);
    drwav_uninit(wav);
    zq_mem_free(wav);

    drflac *flac = drflac_open_file(pcm("cut.flac").c_str(), nullptr);
    ASSERT_NE(flac, nullptr);
    out.resize(16000);
    const uint64_t got = drflac_read_pcm_frames_s16(flac, 16000, out.data());
    EXPECT_GT(got, 0u);
    EXPECT_LT(got, 16000u);
    EXPECT_EQ(drflac_read_pcm_frames_s16(flac, 16000, out.data()), 0u);
    drflac_close(flac);
}

TEST(PcmCompat, FailedInitsLeaveTheRecordClosed)
{
    drwav *wav = zq_mem_new<drwav>();
    EXPECT_FALSE(drwav_init_file(wav, pcm("speech_16k_mono.flac").c_str(), nullptr));
    EXPECT_EQ(wav->stream.file, nullptr);
    EXPECT_EQ(wav->stream.decoder, nullptr);
    zq_mem_free(wav);

    Mp3 mp3(pcm("stereo_44k.flac"));
    EXPECT_FALSE(mp3.ok);
    EXPECT_EQ(mp3.record->stream.file, nullptr);

    EXPECT_EQ(drflac_open_file(pcm("stereo_44k.wav").c_str(), nullptr), nullptr);
    EXPECT_EQ(drflac_open_file(nullptr, nullptr), nullptr);
}

} // namespace
