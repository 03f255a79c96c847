// The AAC frame decoder: output equal to fdk-aac driven directly, HE-AAC's
// held-over half frame, and its refusals (no configuration, an oversized
// access unit, more than two channels). Streams are made with fdk-aac's
// encoder and wrapped in MP4 files built in memory.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "audio/codecs/aac_decoder.h"
#include "audio/formats/mp4/mp4_source.h"
#include "support/aac_streams.h"
#include "support/mp4_files.h"
#include "support/temp_file.h"

namespace {

using zqtest::Bytes;
using zqtest::Encoded;
using zqtest::aac_file;
using zqtest::encode_aac;

// fdk-aac run directly on a fresh decoder: every unit decoded once, in
// order, folded to mono.
std::vector<int16_t> decode_directly(const Bytes &asc, const std::vector<Bytes> &units)
{
    // Raw transport with one layer: the decoder takes its setup from the AudioSpecificConfig given
    // to ConfigRaw, not from in-band headers.
    HANDLE_AACDECODER decoder = aacDecoder_Open(TT_MP4_RAW, 1);
    UCHAR *conf[] = {const_cast<UCHAR *>(asc.data())};
    const UINT conf_size[] = {static_cast<UINT>(asc.size())};
    EXPECT_EQ(aacDecoder_ConfigRaw(decoder, conf, conf_size), AAC_DEC_OK);
    std::vector<int16_t> out;
    for (const Bytes &unit : units) {
        UCHAR *buf[] = {const_cast<UCHAR *>(unit.data())};
        const UINT size[] = {static_cast<UINT>(unit.size())};
        UINT valid = size[0];
        EXPECT_EQ(aacDecoder_Fill(decoder, buf, size, &valid), AAC_DEC_OK);
        INT_PCM pcm[8192];
        EXPECT_EQ(aacDecoder_DecodeFrame(decoder, pcm, 8192, 0), AAC_DEC_OK);
        const CStreamInfo *info = aacDecoder_GetStreamInfo(decoder);
        // Stereo output is interleaved; each pair is summed in 32 bits before halving, so 30000
        // and 20000 give 25000 with no int16 overflow.
        for (int i = 0; i < info->frameSize; ++i) {
            out.push_back(info->numChannels == 1
                              ? pcm[i]
                              : static_cast<int16_t>((static_cast<int32_t>(pcm[2 * i]) + pcm[2 * i + 1]) / 2));
        }
    }
    aacDecoder_Close(decoder);
    return out;
}

// Decodes a file through the MP4 source: opens it, sizes the buffer from the reported length and
// reads everything in one call; status, when given, receives the open status, and a failed open
// returns an empty vector.
std::vector<int16_t> read_module(const std::string &path, zq_status_t *status = nullptr)
{
    void *object = nullptr;
    const zq_status_t s = zq_mp4_source_open(path.c_str(), &object);
    if (status) *status = s;
    std::vector<int16_t> out;
    if (s != ZQ_STATUS_SUCCESS) return out;
    out.resize(static_cast<size_t>(zq_mp4_source_length(object)));
    EXPECT_EQ(zq_mp4_source_read(object, static_cast<int>(out.size()), out.data()), ZQ_STATUS_SUCCESS);
    zq_mp4_source_destroy(object);
    return out;
}

TEST(AacDecoder, EqualsFdkAacRunDirectly)
{
    for (int channels : {1, 2}) {
        SCOPED_TRACE(channels);
        const Encoded e = encode_aac(2, 16000, channels, 12, 32000);
        ASSERT_EQ(e.units.size(), 12u);
        zqtest::TempFile file(zqtest::make_mp4(aac_file(e, 16000, channels)));
        const std::vector<int16_t> module = read_module(file.path());
        // Twelve units of 1024 samples each; the module's output must then equal the reference
        // decode sample for sample.
        EXPECT_EQ(module.size(), 12u * 1024);
        EXPECT_EQ(module, decode_directly(e.asc, e.units));
    }
}

TEST(AacDecoder, FixturesEqualFdkAacRunDirectly)
{
    for (const char *fixture : {"mp4_aac_16k_mono.m4a", "mp4_aac_44k_stereo.mp4", "mp4_aac_48k_frag.mp4"}) {
        SCOPED_TRACE(fixture);
        const std::string path = zqtest::fixture_path(fixture);
        void *object = nullptr;
        ASSERT_EQ(zq_mp4_source_open(path.c_str(), &object), ZQ_STATUS_SUCCESS);
        auto *source = static_cast<zq_mp4_source_t *>(object);
        const Bytes file = zqtest::read_file(path);
        std::vector<Bytes> units;
        // Units are cut straight from the file bytes at each sample's offset and size, so the
        // reference sees exactly what the source's sample table points at.
        for (int32_t i = 0; i < source->samples->count; ++i) {
            const zq_mp4_sample_t &s = source->samples->entries[i];
            units.emplace_back(file.begin() + static_cast<long>(s.offset),
                               file.begin() + static_cast<long>(s.offset + s.size));
        }
        // The config bytes are copied before the source is destroyed, since they belong to its
        // track.
        const Bytes asc(source->track->asc, source->track->asc + source->track->asc_size);
        zq_mp4_source_destroy(object);
        EXPECT_EQ(read_module(path), decode_directly(asc, units));
    }
}

TEST(AacDecoder, HeAacHandsOutItsSecondHalfWithoutReading)
{
    const Encoded e = encode_aac(5, 44100, 1, 6, 32000);
    ASSERT_GE(e.units.size(), 6u);
    zqtest::TempFile file(zqtest::make_mp4(aac_file(e, 44100, 1)));
    void *object = nullptr;
    ASSERT_EQ(zq_mp4_source_open(file.path().c_str(), &object), ZQ_STATUS_SUCCESS);
    auto *source = static_cast<zq_mp4_source_t *>(object);
    // The count: 2048 output samples per unit less the last unit's half.
    EXPECT_EQ(zq_mp4_source_length(object), static_cast<int>(e.units.size()) * 2048 - 1024);
    int16_t out[zq_aac_frame_length];
    int32_t count = 0;
    // The first call decodes unit 0 into 2048 samples, returns 1024 of them and holds the other
    // 1024.
    ASSERT_EQ(zq_aac_decoder_decode(source->aac, source, out, &count), ZQ_STATUS_SUCCESS);
    EXPECT_EQ(count, 1024);
    EXPECT_EQ(source->sample_index, 1);
    EXPECT_EQ(source->aac->leftover_count, 1024);
    // The second call serves the held half: sample_index stays 1 and the held count drops to 0.
    ASSERT_EQ(zq_aac_decoder_decode(source->aac, source, out, &count), ZQ_STATUS_SUCCESS);
    EXPECT_EQ(count, 1024);
    EXPECT_EQ(source->sample_index, 1) << "no sample read";
    EXPECT_EQ(source->aac->leftover_count, 0);
    zq_mp4_source_destroy(object);
}

TEST(AacDecoder, Refusals)
{
    // More than two channels: the counting pass fails at the first frame.
    const Encoded surround = encode_aac(2, 48000, 6, 3, 192000);
    ASSERT_FALSE(surround.units.empty());
    zqtest::TempFile surround_file(zqtest::make_mp4(aac_file(surround, 48000, 6)));
    zq_status_t status = ZQ_STATUS_SUCCESS;
    // Only the open status matters here; the returned vector is discarded.
    read_module(surround_file.path(), &status);
    EXPECT_EQ(status, ZQ_STATUS_INVALID_ARGUMENT);

    // An access unit above 8192 bytes.
    Encoded big = encode_aac(2, 16000, 1, 2, 32000);
    // Unit 1 becomes 8193 zero bytes, one past the 8192-byte limit, and the open reports
    // INVALID_ARGUMENT.
    big.units[1] = Bytes(8193, 0);
    zqtest::TempFile big_file(zqtest::make_mp4(aac_file(big, 16000, 1)));
    read_module(big_file.path(), &status);
    EXPECT_EQ(status, ZQ_STATUS_INVALID_ARGUMENT);

    // No AudioSpecificConfig: the decoder opens but cannot decode.
    zq_aac_decoder_t *decoder = nullptr;
    ASSERT_EQ(zq_aac_decoder_open(&decoder, nullptr, 0), ZQ_STATUS_SUCCESS);
    // configured 0 marks the missing setup; a decode with a null source then returns
    // INVALID_ARGUMENT.
    EXPECT_EQ(decoder->configured, 0);
    int16_t out[zq_aac_frame_length];
    int32_t count = 5;
    EXPECT_EQ(zq_aac_decoder_decode(decoder, nullptr, out, &count), ZQ_STATUS_INVALID_ARGUMENT);
    zq_aac_decoder_delete(decoder);
    // Deleting null is accepted.
    zq_aac_decoder_delete(nullptr);

    // A configuration fdk-aac refuses.
    const uint8_t bad[] = {0xF8, 0x00};
    // The out-pointer is preset to a non-null value so the last check shows that a failed open
    // clears it.
    decoder = reinterpret_cast<zq_aac_decoder_t *>(1);
    EXPECT_EQ(zq_aac_decoder_open(&decoder, bad, 2), ZQ_STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(decoder, nullptr);
}

} // namespace
