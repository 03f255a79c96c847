/*
 * Makes AAC test material with fdk-aac. encode_aac sets up an encoder for the requested object
 * type, rate, channel layout and bit rate, and reads its AudioSpecificConfig. It then feeds the
 * encoder a sine tone for each channel until enough access units come out. aac_file puts those
 * units and the config into a one-track MP4 description. The transport is raw, so the units carry
 * no headers and the config has to travel beside them in Encoded. Failures are reported through
 * gtest EXPECTs, so a test goes on with whatever was produced.
 */
#include "support/aac_streams.h"

#include <fdk-aac/aacenc_lib.h>
#include <gtest/gtest.h>

#include <cmath>

namespace zqtest {

Encoded encode_aac(int aot, int rate, int channels, int frames, int bitrate)
{
    Encoded out;
    HANDLE_AACENCODER encoder = nullptr;
    EXPECT_EQ(aacEncOpen(&encoder, 0, static_cast<UINT>(channels)), AACENC_OK);
    aacEncoder_SetParam(encoder, AACENC_AOT, static_cast<UINT>(aot));
    aacEncoder_SetParam(encoder, AACENC_SAMPLERATE, static_cast<UINT>(rate));
    // Six channels map to the 5.1 mode. Other counts are cast directly to CHANNEL_MODE, where
    // fdk-aac's modes 1 and 2 are mono and stereo.
    aacEncoder_SetParam(encoder, AACENC_CHANNELMODE, channels == 6 ? MODE_1_2_2_1 : static_cast<CHANNEL_MODE>(channels));
    aacEncoder_SetParam(encoder, AACENC_TRANSMUX, TT_MP4_RAW);
    aacEncoder_SetParam(encoder, AACENC_BITRATE, static_cast<UINT>(bitrate));
    // An encode call with every argument null applies the parameters set above. After it,
    // aacEncInfo can report the frame length and the config.
    EXPECT_EQ(aacEncEncode(encoder, nullptr, nullptr, nullptr, nullptr), AACENC_OK);
    AACENC_InfoStruct info = {};
    EXPECT_EQ(aacEncInfo(encoder, &info), AACENC_OK);
    out.asc.assign(info.confBuf, info.confBuf + info.confSize);
    // One encode call takes one frame of interleaved samples for every channel, for example 1024 ×
    // 2 = 2048 values for stereo.
    const int per_call = static_cast<int>(info.frameLength) * channels;
    std::vector<INT_PCM> pcm(static_cast<size_t>(per_call));
    int64_t t = 0;
    // The encoder's delay means early calls can return no bytes, so the loop runs until enough
    // units exist. The cap of four calls per wanted frame stops the loop if units never arrive.
    for (int call = 0; static_cast<int>(out.units.size()) < frames && call < frames * 4; ++call) {
        // t counts sample frames across all calls, so the tone continues from one call to the
        // next. Channel c plays 300 + 100c Hz at amplitude 6000, for example 300 Hz and 400 Hz in
        // stereo.
        for (int i = 0; i < per_call; i += channels, ++t) {
            for (int c = 0; c < channels; ++c) {
                pcm[static_cast<size_t>(i + c)] =
                    static_cast<INT_PCM>(6000 * std::sin(2 * M_PI * (300 + 100 * c) * t / rate));
            }
        }
        void *in_ptr = pcm.data();
        // in_size counts bytes, two per sample, matching the element size of 2.
        INT in_id = IN_AUDIO_DATA, in_size = per_call * 2, in_el = 2;
        AACENC_BufDesc in_desc = {1, &in_ptr, &in_id, &in_size, &in_el};
        uint8_t buffer[20000];
        void *out_ptr = buffer;
        INT out_id = OUT_BITSTREAM_DATA, out_size = sizeof(buffer), out_el = 1;
        AACENC_BufDesc out_desc = {1, &out_ptr, &out_id, &out_size, &out_el};
        // The input sample count covers all channels together, not one channel.
        AACENC_InArgs in_args = {per_call, 0};
        AACENC_OutArgs out_args = {};
        EXPECT_EQ(aacEncEncode(encoder, &in_desc, &out_desc, &in_args, &out_args), AACENC_OK);
        // Only calls that emit bytes add an access unit, so units.size() tracks real output.
        if (out_args.numOutBytes > 0) out.units.emplace_back(buffer, buffer + out_args.numOutBytes);
    }
    aacEncClose(&encoder);
    return out;
}

Mp4FileSpec aac_file(const Encoded &e, int rate, int channels)
{
    Mp4TrackSpec t;
    t.format = "mp4a";
    t.rate = static_cast<uint32_t>(rate);
    t.channels = static_cast<uint16_t>(channels);
    t.asc = e.asc;
    t.samples = e.units;
    t.timescale = static_cast<uint32_t>(rate);
    // Each unit counts as 1024 ticks of a timescale equal to the rate, so 10 units give a duration
    // of 10240.
    t.duration = static_cast<uint32_t>(e.units.size() * 1024);
    Mp4FileSpec spec;
    spec.tracks = {t};
    return spec;
}

} // namespace zqtest
