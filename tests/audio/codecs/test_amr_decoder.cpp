// AMR-NB: the generated tables, storage-frame unpacking and packing, the
// reference-decoder calls over opencore-amrnb, and the MP4 module's frame
// decoder with its homing, no-data and length rules.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "audio/codecs/amr_decoder.h"
#include "audio/compat/amrnb/amrnb_decoder.h"
#include "audio/compat/amrnb/amrnb_storage.h"
#include "audio/compat/amrnb/amrnb_tables.h"
#include "audio/formats/mp4/mp4_source.h"
#include "support/mp4_files.h"
#include "support/temp_file.h"

// opencore-amrnb's own interfaces, driven directly as the reference.
extern "C" {
// Declared with C linkage so the tests call opencore-amrnb's interface layer directly; it takes
// and returns storage frames with their header byte.
void *Encoder_Interface_init(int dtx);
void Encoder_Interface_exit(void *state);
int Encoder_Interface_Encode(void *state, int mode, const short *speech, unsigned char *out, int force_speech);
void *Decoder_Interface_init(void);
void Decoder_Interface_exit(void *state);
void Decoder_Interface_Decode(void *state, const unsigned char *in, short *out, int bfi);
}

namespace {

using zqtest::Bytes;

// Storage frames of a 300 Hz tone encoded in `mode`.
std::vector<Bytes> encode_tone(int mode, int frames, bool dtx = false)
{
    // dtx 1 lets the encoder emit SID and no-data frames; force_speech 0 in the encode call leaves
    // that choice to it.
    void *encoder = Encoder_Interface_init(dtx ? 1 : 0);
    std::vector<Bytes> out;
    for (int f = 0; f < frames; ++f) {
        short speech[160];
        for (int i = 0; i < 160; ++i) {
            // With dtx the second half of the frames is silence, e.g. frames 20 to 39 of 40;
            // otherwise every frame carries the tone at amplitude 8000.
            const double amplitude = dtx && f >= frames / 2 ? 0.0 : 8000.0;
            // The phase runs over f * 160 + i, so the 300 Hz tone continues across 160-sample
            // frames at 8 kHz.
            speech[i] = static_cast<short>(amplitude * std::sin(2 * M_PI * 300 * (f * 160 + i) / 8000.0));
        }
        unsigned char buffer[64];
        const int n = Encoder_Interface_Encode(encoder, mode, speech, buffer, 0);
        // Only the n bytes the encoder wrote are kept, header byte included.
        out.emplace_back(buffer, buffer + n);
    }
    Encoder_Interface_exit(encoder);
    return out;
}

// The serial bits of a mode's decoder homing frame, built from the table.
std::vector<int16_t> homing_serial(int mode)
{
    // Each parameter's homing value is written most significant bit first in param_bits[k] bits,
    // parameters in table order; a 3-bit value 5 gives 1, 0, 1. Words past the mode's bits stay 0.
    const zq_amrnb_mode_table_t &t = kAmrnbModeTables[mode];
    std::vector<int16_t> serial(kAmrnbSerialWords, 0);
    int bit = 0;
    for (int k = 0; k < t.params; ++k) {
        for (int b = t.param_bits[k] - 1; b >= 0; --b) serial[bit++] = static_cast<int16_t>((t.homing_params[k] >> b) & 1);
    }
    return serial;
}

Bytes homing_frame(int mode)
{
    const std::vector<int16_t> serial = homing_serial(mode);
    // Packed as a good speech frame into a maximum-size buffer, then trimmed to the header byte
    // plus the mode's payload bytes.
    Bytes frame(kAmrnbStorageFrameMax);
    EXPECT_EQ(zq_amrnb_storage_pack(static_cast<Mode>(mode), serial.data(), RX_SPEECH_GOOD, frame.data()), 0);
    frame.resize(1 + zq_amrnb_storage_payload_bytes(mode));
    return frame;
}

TEST(AmrTables, TellingEntries)
{
    // Bits per frame for modes 0 to 7, in the order the mode tables are indexed by.
    const int bits[8] = {95, 103, 118, 134, 148, 159, 204, 244};
    for (int m = 0; m < 8; ++m) {
        SCOPED_TRACE(m);
        const zq_amrnb_mode_table_t &t = kAmrnbModeTables[m];
        EXPECT_EQ(t.bits, bits[m]);
        std::vector<int> seen(static_cast<size_t>(t.bits), 0);
        // Each index in order is counted once per occurrence; every count being 1 means each bit
        // position appears exactly once.
        for (int i = 0; i < t.bits; ++i) ++seen[static_cast<size_t>(t.order[i])];
        EXPECT_EQ(seen, std::vector<int>(static_cast<size_t>(t.bits), 1)) << "order is a permutation";
        int sum = 0;
        // The parameter widths must add up to the frame's bit count, which homing_serial relies on
        // when it fills the serial bits.
        for (int k = 0; k < t.params; ++k) sum += t.param_bits[k];
        EXPECT_EQ(sum, t.bits);
    }
    // First and last entries of the ordering tables, and homing values.
    EXPECT_EQ(kAmrnbOrderMR475[16], 23);
    EXPECT_EQ(kAmrnbOrderMR475[94], 86);
    EXPECT_EQ(kAmrnbOrderMR515[0], 7);
    EXPECT_EQ(kAmrnbOrderMR122[15], 23);
    EXPECT_EQ(kAmrnbOrderMR122[242], 96);
    EXPECT_EQ(kAmrnbOrderMR122[243], 199);
    EXPECT_EQ(kAmrnbOrderMR102[203], 56);
    EXPECT_EQ(kAmrnbHomingMR475[0], 248);
    EXPECT_EQ(kAmrnbHomingMR67[12], 1477);
    EXPECT_EQ(kAmrnbHomingMR74[12], 7078);
    EXPECT_EQ(kAmrnbHomingMR122[5], 342);
    EXPECT_EQ(kAmrnbModeTables[MR795].first_subframe_params, 8);
    EXPECT_EQ(kAmrnbModeTables[MR122].params, 57);
}

TEST(AmrStorage, UnpackAndPackRoundTrip)
{
    // A fixed seed makes the random payloads the same on every run.
    std::mt19937 random(7);
    for (int ft = 0; ft <= 8; ++ft) {
        SCOPED_TRACE(ft);
        const int bits = ft == 8 ? kAmrnbSidBits + 4 : kAmrnbModeTables[ft].bits;
        Bytes frame(kAmrnbStorageFrameMax, 0);
        // Header byte: frame type in bits 6 to 3 and quality bit 0x04, so ft 7 gives 0x3C.
        frame[0] = static_cast<uint8_t>(ft << 3 | 4);
        for (int i = 0; i < bits; ++i) {
            // Payload bit i lands in byte 1 + i / 8, most significant bit first: i 9 sets 0x40 in
            // frame[2].
            if (random() & 1) frame[1 + i / 8] = static_cast<uint8_t>(frame[1 + i / 8] | 0x80 >> (i % 8));
        }
        int16_t serial[kAmrnbSerialWords];
        int sti = -1;
        int mode = -1;
        // The unpacked serial bits are packed again and must rebuild the same bytes, the zero
        // padding included.
        zq_amrnb_storage_unpack(ft, frame.data() + 1, serial, &sti, &mode);
        Bytes packed(kAmrnbStorageFrameMax);
        // A SID frame is packed with the mode and STI it unpacked to, as SID_UPDATE when STI is 1
        // and SID_FIRST when 0; speech frames use ft as their mode.
        const Mode pack_mode = ft == 8 ? static_cast<Mode>(mode) : static_cast<Mode>(ft);
        const RXFrameType type = ft == 8 ? (sti ? RX_SID_UPDATE : RX_SID_FIRST) : RX_SPEECH_GOOD;
        ASSERT_EQ(zq_amrnb_storage_pack(pack_mode, serial, type, packed.data()), 0);
        EXPECT_EQ(packed, frame);
        if (ft == 8) {
            // Bit 35 lies in payload byte 4, which is frame[5], under mask 0x10.
            EXPECT_EQ(sti, (frame[1 + 35 / 8] >> (7 - 35 % 8)) & 1);
        }
    }
    // The bad types clear the quality bit; no data is a bare header.
    int16_t serial[kAmrnbSerialWords] = {};
    Bytes packed(kAmrnbStorageFrameMax);
    // RX_SPEECH_BAD keeps type 7 but drops the quality bit, giving 0x38.
    zq_amrnb_storage_pack(MR122, serial, RX_SPEECH_BAD, packed.data());
    EXPECT_EQ(packed[0], 7 << 3);
    // A bad SID header is type 8 without the quality bit, giving 0x40.
    zq_amrnb_storage_pack(MR59, serial, RX_SID_BAD, packed.data());
    EXPECT_EQ(packed[0], 8 << 3);
    EXPECT_EQ(packed[5], 0x10 | 0x04) << "STI set (bit 35), mode indication 2 least significant bit first";
    // No data packs to type 15 with the quality bit set, giving 0x7C.
    zq_amrnb_storage_pack(MR59, serial, RX_NO_DATA, packed.data());
    EXPECT_EQ(packed[0], 15 << 3 | 4);
    // MRDTX is refused as a speech mode with -1.
    EXPECT_EQ(zq_amrnb_storage_pack(MRDTX, serial, RX_SPEECH_GOOD, packed.data()), -1);
}

TEST(AmrStorage, SidModeIndicationIsReadLeastSignificantBitFirst)
{
    Bytes payload(5, 0);
    payload[4] = 0x10 | 0x08; // STI (bit 35) and the first mode-indication bit (bit 36)
    int16_t serial[kAmrnbSerialWords];
    int sti = 0;
    int mode = 0;
    zq_amrnb_storage_unpack(8, payload.data(), serial, &sti, &mode);
    EXPECT_EQ(sti, 1);
    // Only bit 36 is set and it reads as 1, so it is the indication's lowest bit.
    EXPECT_EQ(mode, 1);
}

TEST(AmrStandIn, DecodesLikeOpencoreOnStorageFrames)
{
    for (int mode = 0; mode < 8; ++mode) {
        SCOPED_TRACE(mode);
        const std::vector<Bytes> frames = encode_tone(mode, 12);
        // The reference decoder and the frame-level decoder run side by side over the same frames;
        // the latter starts with prev_mode MR475.
        void *direct = Decoder_Interface_init();
        Speech_Decode_FrameState *state = nullptr;
        ASSERT_EQ(Speech_Decode_Frame_init(&state, "Decoder"), 0);
        EXPECT_EQ(state->prev_mode, MR475);
        for (const Bytes &frame : frames) {
            short expected[160];
            Decoder_Interface_Decode(direct, frame.data(), expected, 0);
            int16_t serial[kAmrnbSerialWords];
            // Without dtx every frame's header type equals the mode it was encoded in.
            const int ft = (frame[0] >> 3) & 15;
            ASSERT_EQ(ft, mode);
            // Null sti and mode pointers are passed for speech frames, where only the serial bits
            // are used.
            zq_amrnb_storage_unpack(ft, frame.data() + 1, serial, nullptr, nullptr);
            int16_t synth[160];
            ASSERT_EQ(Speech_Decode_Frame(state, static_cast<Mode>(mode), serial, RX_SPEECH_GOOD, synth), 0);
            // The two outputs must match byte for byte.
            EXPECT_EQ(std::memcmp(synth, expected, sizeof(synth)), 0);
        }
        // prev_mode is moved off MR475 first, so the reset's return to MR475 is visible.
        state->prev_mode = MR102;
        EXPECT_EQ(Speech_Decode_Frame_reset(state), 0);
        EXPECT_EQ(state->prev_mode, MR475);
        Speech_Decode_Frame_exit(&state);
        // exit clears the caller's pointer.
        EXPECT_EQ(state, nullptr);
        Decoder_Interface_exit(direct);
    }
}

TEST(AmrStandIn, HomingTests)
{
    for (int mode = 0; mode < 8; ++mode) {
        SCOPED_TRACE(mode);
        std::vector<int16_t> serial = homing_serial(mode);
        // An untouched homing frame passes both the whole-frame and the first-subframe test.
        EXPECT_EQ(decoder_homing_frame_test(serial.data(), static_cast<Mode>(mode)), 1);
        EXPECT_EQ(decoder_homing_frame_test_first(serial.data(), static_cast<Mode>(mode)), 1);
        // A change after the first subframe fails only the whole-frame test.
        const zq_amrnb_mode_table_t &t = kAmrnbModeTables[mode];
        // first_bits counts the bits of the first subframe's parameters, so serial[first_bits] is
        // the first bit after them.
        int first_bits = 0;
        for (int k = 0; k < t.first_subframe_params; ++k) first_bits += t.param_bits[k];
        serial[static_cast<size_t>(first_bits)] ^= 1;
        EXPECT_EQ(decoder_homing_frame_test(serial.data(), static_cast<Mode>(mode)), 0);
        EXPECT_EQ(decoder_homing_frame_test_first(serial.data(), static_cast<Mode>(mode)), 1);
        // Flipping bit 0, inside the first subframe, fails the first-subframe test as well.
        serial[0] ^= 1;
        EXPECT_EQ(decoder_homing_frame_test_first(serial.data(), static_cast<Mode>(mode)), 0);
    }
    const std::vector<int16_t> serial = homing_serial(7);
    // The MR122 homing bits checked under MRDTX are not a homing frame.
    EXPECT_EQ(decoder_homing_frame_test(serial.data(), MRDTX), 0);
}

// The frame decoder driven through an MP4 source over the given frames.
class AmrDecoderTest : public ::testing::Test {
protected:
    // Writes the frames as the samples of a one-track MP4, opens it and calls the frame decoder up
    // to count times; only the last call's status is checked against last, and the loop stops at
    // the first failure. Each frame buffer starts at -1 so unwritten samples show.
    std::vector<std::vector<int16_t>> decode(const std::vector<Bytes> &frames, int count, zq_status_t last = ZQ_STATUS_SUCCESS)
    {
        zqtest::Mp4FileSpec spec;
        zqtest::Mp4TrackSpec t;
        t.samples = frames;
        spec.tracks = {t};
        zqtest::TempFile file(zqtest::make_mp4(spec));
        void *object = nullptr;
        EXPECT_EQ(zq_mp4_source_open(file.path().c_str(), &object), ZQ_STATUS_SUCCESS);
        std::vector<std::vector<int16_t>> out;
        if (!object) return out;
        auto *source = static_cast<zq_mp4_source_t *>(object);
        // offsets is emptied per call; each successful frame appends the source's byte offset and
        // the decoder's prev_mode.
        offsets.clear();
        for (int i = 0; i < count; ++i) {
            std::vector<int16_t> frame(160, -1);
            int32_t n = -1;
            const zq_status_t status = zq_amr_decoder_decode(source->amr, source, frame.data(), &n);
            if (i + 1 == count) {
                EXPECT_EQ(status, last);
            }
            if (status != ZQ_STATUS_SUCCESS) break;
            EXPECT_EQ(n, 160);
            out.push_back(frame);
            offsets.push_back(source->byte_offset);
            modes.push_back(source->amr->state->prev_mode);
        }
        zq_mp4_source_destroy(object);
        return out;
    }
    std::vector<int32_t> offsets;
    std::vector<int> modes;
};

// True when every sample is 8, the output these tests expect for a frame the decoder homes on or
// skips.
bool all_eight(const std::vector<int16_t> &frame)
{
    for (int16_t s : frame) {
        if (s != 8) return false;
    }
    return true;
}

TEST_F(AmrDecoderTest, NoDataAndOtherSidFramesTakeTheLastMode)
{
    const std::vector<Bytes> speech = encode_tone(MR59, 2);
    // One sample: type 15, speech 5.9, types 9, 10, 11, 15, 12.
    Bytes stream = zqtest::amr_frame(15);
    for (const Bytes &f : {speech[0], zqtest::amr_frame(9), zqtest::amr_frame(10), zqtest::amr_frame(11),
                           zqtest::amr_frame(15), zqtest::amr_frame(12)}) {
        stream.insert(stream.end(), f.begin(), f.end());
    }
    decode({stream}, 7);
    // Offsets grow by each frame's size: 1 byte for no data, 16 for the 5.9 kbit/s speech frame,
    // then 7, 6, 6, 1 and 1 for types 9, 10, 11, 15 and 12.
    EXPECT_EQ(offsets, (std::vector<int32_t>{1, 17, 24, 30, 36, 37, 38}));
    // Every frame after the speech frame, SID or no data, keeps MR59.
    EXPECT_EQ(modes, (std::vector<int>{MR475, MR59, MR59, MR59, MR59, MR59, MR59}));
}

TEST_F(AmrDecoderTest, HomingFrames)
{
    const std::vector<Bytes> speech = encode_tone(MR122, 4);
    const Bytes home = homing_frame(MR122);
    // A homing frame first is not decoded.
    auto first = decode({home, home, speech[0]}, 3);
    ASSERT_EQ(first.size(), 3u);
    // Both leading homing frames give all 8s.
    EXPECT_TRUE(all_eight(first[0]));
    EXPECT_TRUE(all_eight(first[1]));
    // After an ordinary frame it is decoded; the next one homes; and the
    // decoder restarts from its initial state.
    auto later = decode({speech[0], home, home, speech[1], speech[2]}, 5);
    ASSERT_EQ(later.size(), 5u);
    // The first homing frame after speech is decoded normally; the second gives 8s, and the two
    // speech frames after it equal a fresh decoder's output.
    EXPECT_FALSE(all_eight(later[1]));
    EXPECT_TRUE(all_eight(later[2]));
    const auto fresh = decode({speech[1], speech[2]}, 2);
    ASSERT_EQ(fresh.size(), 2u);
    EXPECT_EQ(later[3], fresh[0]);
    EXPECT_EQ(later[4], fresh[1]);
}

// A bad frame (quality bit 0) reaches opencore with its bad-frame flag set,
// which opencore treats as a frame without data at that position: the module
// over a bad speech frame and a bad SID frame equals opencore given no-data
// frames in their place.
TEST_F(AmrDecoderTest, BadFramesDecodeAsNoDataFrames)
{
    // Forty MR795 frames with dtx, so the silent second half holds SID frames.
    const std::vector<Bytes> tone = encode_tone(MR795, 40, true);
    int sid = -1;
    // The index of the first SID frame, which must lie after frame 5.
    for (int i = 0; i < static_cast<int>(tone.size()) && sid < 0; ++i) {
        if (((tone[static_cast<size_t>(i)][0] >> 3) & 15) == kAmrnbFrameTypeSid) sid = i;
    }
    ASSERT_GT(sid, 5) << "the encoder sends a SID frame in the silent half";
    std::vector<Bytes> frames = tone;
    std::vector<Bytes> expected_input = tone;
    for (int bad : {3, sid}) {
        // Frame 3 and the SID frame lose the quality bit; the reference input gets no-data frames
        // in their place.
        frames[static_cast<size_t>(bad)][0] &= static_cast<uint8_t>(~0x04); // quality bit cleared
        expected_input[static_cast<size_t>(bad)] = zqtest::amr_frame(kAmrnbFrameTypeNoData);
    }
    ASSERT_EQ((frames[3][0] >> 3) & 15, MR795);

    const auto decoded = decode(frames, static_cast<int>(frames.size()));
    ASSERT_EQ(decoded.size(), frames.size());
    void *direct = Decoder_Interface_init();
    // A second reference decodes the untouched tone, to show the module does not treat bad frame 3
    // as good.
    void *as_good = Decoder_Interface_init();
    for (size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE(i);
        std::vector<int16_t> expected(160);
        Decoder_Interface_Decode(direct, expected_input[i].data(), expected.data(), 0);
        EXPECT_EQ(decoded[i], expected);
        std::vector<int16_t> good(160);
        Decoder_Interface_Decode(as_good, tone[i].data(), good.data(), 0);
        if (i == 3) {
            EXPECT_NE(decoded[i], good) << "a bad speech frame is not decoded as a good one";
        }
    }
    Decoder_Interface_exit(as_good);
    Decoder_Interface_exit(direct);
}

TEST_F(AmrDecoderTest, TheByteStreamEnding)
{
    Bytes cut = zqtest::amr_frame(7);
    // A 12.2 kbit/s frame cut to 20 bytes: the first, whole frame decodes and the cut one fails
    // with INVALID_ARGUMENT.
    cut.resize(20);
    EXPECT_EQ(decode({zqtest::amr_frame(7), cut}, 2, ZQ_STATUS_INVALID_ARGUMENT).size(), 1u);
}

// The length walks the frames' header bytes over the samples: 160 samples
// per whole frame whatever its type, a frame cut short by the end of the
// data not counted; the reads deliver exactly that many samples.
TEST(AmrLength, WholeStorageFramesOfEveryType)
{
    auto frames = [](std::initializer_list<int> types) {
        Bytes stream;
        for (int ft : types) {
            const Bytes f = zqtest::amr_frame(ft);
            stream.insert(stream.end(), f.begin(), f.end());
        }
        return stream;
    };
    const Bytes dtx = frames({7, 8, 15, 15, 15, 8, 15, 7}); // speech, SID, no data: 78 bytes
    const Bytes low_rate = frames({0, 0, 0, 0, 0});          // 4.75 kbit/s: 65 bytes
    Bytes cut = frames({7, 7, 7});
    // Ten bytes off the end leaves the third frame short, so only two frames count.
    cut.resize(cut.size() - 10);
    const struct {
        const char *name;
        std::vector<Bytes> samples;
        int length;
    } cases[] = {
        {"speech, SID and no-data frames", {dtx}, 8 * 160},
        {"4.75 kbit/s", {low_rate}, 5 * 160},
        {"EFR SIDs and reserved types", {frames({9, 10, 11, 12, 13, 14})}, 6 * 160},
        {"split across samples, an empty one among them",
         {Bytes(dtx.begin(), dtx.begin() + 33), Bytes(), Bytes(dtx.begin() + 33, dtx.end())}, 8 * 160},
        {"last frame cut short", {cut}, 2 * 160},
        {"a header byte alone", {Bytes{7 << 3 | 4}}, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        zqtest::Mp4FileSpec spec;
        zqtest::Mp4TrackSpec t;
        t.samples = c.samples;
        // One chunk per sample, so the split case spreads the stream over several chunks, an empty
        // sample among them.
        t.samples_per_chunk = 1;
        spec.tracks = {t};
        zqtest::TempFile file(zqtest::make_mp4(spec));
        void *object = nullptr;
        ASSERT_EQ(zq_mp4_source_open(file.path().c_str(), &object), ZQ_STATUS_SUCCESS);
        EXPECT_EQ(zq_mp4_source_length(object), c.length);
        // The buffer has room for one more sample; reading exactly length succeeds and one sample
        // past it fails with IO_ERROR.
        std::vector<int16_t> out(static_cast<size_t>(c.length) + 1);
        EXPECT_EQ(zq_mp4_source_read(object, c.length, out.data()), ZQ_STATUS_SUCCESS);
        EXPECT_EQ(zq_mp4_source_read(object, 1, out.data()), ZQ_STATUS_IO_ERROR);
        zq_mp4_source_destroy(object);
    }
}

TEST(AmrDecoder, CreateAndDelete)
{
    zq_amr_decoder_t *decoder = nullptr;
    ASSERT_EQ(zq_amr_decoder_create(&decoder), ZQ_STATUS_SUCCESS);
    // prev_homing starts at 1, consistent with HomingFrames, where a homing frame at the very
    // start is not decoded.
    EXPECT_EQ(decoder->prev_homing, 1);
    zq_amr_decoder_delete(decoder);
    // Deleting null is accepted.
    zq_amr_decoder_delete(nullptr);
}

} // namespace
