// The Ogg Vorbis module: length, rate and channels of the fixtures, samples
// against libvorbis run directly and against their source, the float to
// int16 rule, reads, the failure table and allocation failures.
#include <gtest/gtest.h>

#include <vorbis/codec.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "audio/codecs/downmix.h"
#include "audio/formats/ogg/vorbis_source.h"
#include "common/alloc.h"
#include "support/alloc_walk.h"
#include "support/capture_stdout.h"
#include "support/ogg_pages.h"
#include "support/opened_module.h"
#include "support/temp_file.h"
#include "support/wav_bytes.h"

namespace {

using zqtest::OggPacketData;
using zqtest::OpenedModule;
using zqtest::TempFile;
using Bytes = std::vector<uint8_t>;

// The Vorbis module's function table, which OpenedModule drives.
const zqtest::ModuleOps &kVorbis = zq_vorbis_module;

std::string ogg(const std::string &name) { return zqtest::fixture_path("ogg/" + name); }

// Builds a libogg packet that points into data.bytes without copying, so it is usable only while
// data lives; only index 0 is marked beginning-of-stream, and packetno is the index.
ogg_packet as_ogg_packet(const OggPacketData &data, size_t index)
{
    ogg_packet packet{};
    packet.packet = const_cast<unsigned char *>(data.bytes.data());
    packet.bytes = static_cast<long>(data.bytes.size());
    packet.b_o_s = index == 0;
    packet.e_o_s = data.eos;
    packet.granulepos = data.granule;
    packet.packetno = static_cast<ogg_int64_t>(index);
    return packet;
}

int16_t to_s16(float x)
{
    const float r = std::roundf(x * 32767.0f);
    return static_cast<int16_t>(r > 32767.0f ? 32767.0f : (r < -32768.0f ? -32768.0f : r));
}

// The packets of a one-stream file decoded by libvorbis directly, the first
// two channels averaged.
std::vector<int16_t> decode_directly(const std::vector<OggPacketData> &packets)
{
    // The first three packets must be the identification, comment and setup headers, in that
    // order.
    vorbis_info info;
    vorbis_comment comment;
    vorbis_info_init(&info);
    vorbis_comment_init(&comment);
    for (size_t i = 0; i < 3; ++i) {
        ogg_packet packet = as_ogg_packet(packets[i], i);
        EXPECT_EQ(vorbis_synthesis_headerin(&info, &comment, &packet), 0);
    }
    vorbis_dsp_state dsp;
    vorbis_block block;
    vorbis_synthesis_init(&dsp, &info);
    vorbis_block_init(&dsp, &block);
    std::vector<int16_t> mono;
    // Audio packets start at index 3, after the three headers.
    for (size_t i = 3; i < packets.size(); ++i) {
        ogg_packet packet = as_ogg_packet(packets[i], i);
        EXPECT_EQ(vorbis_synthesis(&block, &packet), 0);
        vorbis_synthesis_blockin(&dsp, &block);
        float **pcm;
        // Counts only the samples the last block finished; the first block overlaps with the next
        // one, so it yields none.
        const int n = vorbis_synthesis_pcmout(&dsp, &pcm);
        for (int j = 0; j < n; ++j)
            mono.push_back(to_s16(info.channels == 1 ? pcm[0][j] : (pcm[0][j] + pcm[1][j]) * 0.5f));
        // Marks the n samples as taken, so the next pcmout returns only new ones.
        vorbis_synthesis_read(&dsp, n);
    }
    // The libvorbis state is cleared in the reverse order it was set up.
    vorbis_block_clear(&block);
    vorbis_dsp_clear(&dsp);
    vorbis_comment_clear(&comment);
    vorbis_info_clear(&info);
    return mono;
}

TEST(OggVorbis, FixturesOpenWithTheirRateChannelsAndLength)
{
    const struct {
        const char *file;
        int sample_rate;
        int channels;
        int length; // -1: what libvorbis completes
    } cases[] = {
        // libvorbis trims the last block to the final granule position.
        {"vorbis_22k_mono.ogg", 22050, 1, 22050},
        {"vorbis_44k_stereo.ogg", 44100, 2, 22050},
        {"vorbis_cut.ogg", 22050, 1, -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        OpenedModule source(kVorbis, ogg(c.file));
        ASSERT_EQ(source.status(), ZQ_STATUS_SUCCESS);
        EXPECT_EQ(source.sample_rate(), c.sample_rate);
        EXPECT_EQ(source.channels(), c.channels);
        // A length of -1 skips the fixed check; the comparison with libvorbis below still applies.
        if (c.length >= 0) {
            EXPECT_EQ(source.length(), c.length);
        }
        const auto expected = decode_directly(zqtest::ogg_read_packets(ogg(c.file)));
        // The module's length must equal the number of samples libvorbis itself completes.
        ASSERT_EQ(static_cast<size_t>(source.length()), expected.size());
        EXPECT_EQ(source.read(source.length()), expected);
        // Reading one sample past the length fails with IO_ERROR.
        source.read(1, ZQ_STATUS_IO_ERROR);
    }
}

TEST(OggVorbis, StereoDecodesCloseToItsSource)
{
    // The source WAV folded to mono, so it lines up sample for sample with the mono output.
    const std::vector<int16_t> source_pcm =
        zqtest::fold_stereo(zqtest::read_wav_pcm16(zqtest::fixture_path("pcm/stereo_44k.wav")));
    OpenedModule source(kVorbis, ogg("vorbis_44k_stereo.ogg"));
    ASSERT_EQ(source.status(), ZQ_STATUS_SUCCESS);
    const std::vector<int16_t> decoded = source.read(22050);
    double signal = 0, noise = 0;
    for (size_t i = 0; i < decoded.size(); ++i) {
        signal += double(source_pcm[i]) * source_pcm[i];
        noise += double(source_pcm[i] - decoded[i]) * (source_pcm[i] - decoded[i]);
    }
    // The signal-to-noise ratio must exceed 10 dB, which means the noise power is below a tenth of
    // the signal power; lossy coding is allowed that much error.
    EXPECT_GT(10 * std::log10(signal / noise), 10.0);
}

TEST(OggVorbis, FloatSamplesBecomeInt16ByRoundingAndClamping)
{
    const struct {
        float x;
        int16_t s;
    } cases[] = {
        {0.0f, 0},           {1.0f, 32767},      {-1.0f, -32767},         {1.5f, 32767},
        {-1.5f, -32768},     {0.375f, 12288},    {-0.375f, -12288},       {0.5f / 32767, 1},
        {-0.5f / 32767, -1}, {1e30f, 32767},     {-INFINITY, -32768},     {NAN, 0},
    };
    // The table pins the rule down: halves round away from zero (0.5/32767 scales to 0.5 and gives
    // 1), -1.0 gives -32767 rather than -32768, NaN gives 0, and infinities and 1e30 clamp.
    for (const auto &c : cases) EXPECT_EQ(zq_vorbis_sample_to_s16(c.x), c.s) << c.x;

    // The stereo pair 0.5 and 0.25 folds to 0.375.
    const float a = 0.5f, b = 0.25f;
    float m = 0;
    // 0.5 and 0.25 average to 0.375, which the sample rule turns into 12288.
    zq_downmix_f32(&m, &a, &b, 1);
    EXPECT_EQ(zq_vorbis_sample_to_s16(m), 12288);
}

// The block conversion gives the single-sample rule's value everywhere: on a
// spread of every float's bit patterns, and next to every half step of the
// int16 range, where rounding decides.
TEST(OggVorbis, BlockConversionMatchesTheSampleRule)
{
    // Signed zeros, infinities, NaNs, values far out of range and the smallest normal floats are
    // tested explicitly.
    std::vector<float> values = {0.0f, -0.0f, INFINITY, -INFINITY, NAN, -NAN, 1e30f, -1e30f, FLT_MIN, -FLT_MIN};
    // The counter is 64-bit so that `bits <= UINT32_MAX` can become false; a 32-bit counter would
    // wrap around. A stride of 4099 gives about 1.05 million patterns.
    for (uint64_t bits = 0; bits <= UINT32_MAX; bits += 4099) {
        float x;
        const auto b = static_cast<uint32_t>(bits);
        // memcpy reinterprets the bit pattern as a float without breaking aliasing rules.
        std::memcpy(&x, &b, sizeof(x));
        values.push_back(x);
    }
    // Covers k a little past both clamp limits, so both rounding and clamping are exercised.
    for (int k = -32800; k <= 32800; ++k) {
        // (k + 0.5) / 32767 is the input whose scaled value lands on the half step between k and k
        // + 1.
        float x = (static_cast<float>(k) + 0.5f) / 32767.0f;
        // The code steps back four floats and then takes nine neighbouring floats, centred on the
        // half step.
        for (int i = 0; i < 4; ++i) x = std::nextafter(x, -INFINITY);
        for (int i = 0; i < 9; ++i, x = std::nextafter(x, INFINITY)) values.push_back(x);
    }
    std::vector<int16_t> block(values.size());
    // The whole vector is converted in a single call.
    zq_vorbis_samples_to_s16(values.data(), block.data(), static_cast<int32_t>(values.size()));
    size_t differ = 0;
    // Mismatches are counted rather than asserted one by one, which keeps the failure output to a
    // single line.
    for (size_t i = 0; i < values.size(); ++i) differ += block[i] != zq_vorbis_sample_to_s16(values[i]);
    EXPECT_EQ(differ, 0u);
}

TEST(OggVorbis, ReadsContinueAndStopAtTheLength)
{
    OpenedModule whole(kVorbis, ogg("vorbis_44k_stereo.ogg"));
    const int length = whole.length();
    const std::vector<int16_t> expected = whole.read(length);

    OpenedModule pieces(kVorbis, ogg("vorbis_44k_stereo.ogg"));
    std::vector<int16_t> got;
    int done = 0;
    // The sizes include 0, -1 and INT_MIN, which must read nothing and fail nothing, mixed with
    // sizes that cross block boundaries.
    for (int n : {1, 127, 128, 1023, 1025, 4096, 0, -1, INT_MIN, 9}) {
        const auto part = pieces.read(n);
        got.insert(got.end(), part.begin(), part.end());
        // Only positive requests advance the position.
        done += n > 0 ? n : 0;
    }
    // Asks for one sample more than remains; the -7 fill shows whether anything was written.
    std::vector<int16_t> out(static_cast<size_t>(length - done + 1), -7);
    // An over-long read fails as a whole and leaves the buffer untouched.
    EXPECT_EQ(pieces.read_into(length - done + 1, out.data()), ZQ_STATUS_IO_ERROR);
    for (int16_t s : out) ASSERT_EQ(s, -7);
    // The failed read consumed nothing, so exactly the remaining samples can still be read.
    const auto rest = pieces.read(length - done);
    got.insert(got.end(), rest.begin(), rest.end());
    EXPECT_EQ(got, expected);
}

std::vector<OggPacketData> mono_packets() { return zqtest::ogg_read_packets(ogg("vorbis_22k_mono.ogg")); }

// A one-stream file of the given packets, one per page.
Bytes vorbis_file(const std::vector<OggPacketData> &packets) { return zqtest::ogg_stream_bytes(1, packets); }

// Indexes may repeat or come out of order, which is how the cases below build bad header
// sequences.
std::vector<OggPacketData> pick(const std::vector<OggPacketData> &from, std::initializer_list<size_t> indexes)
{
    std::vector<OggPacketData> out;
    for (size_t i : indexes) out.push_back(from[i]);
    return out;
}

// Appends every audio packet of from, from index 3 on, after the given head; from needs at least
// three packets.
std::vector<OggPacketData> with_audio(std::vector<OggPacketData> head, const std::vector<OggPacketData> &from)
{
    head.insert(head.end(), from.begin() + 3, from.end());
    return head;
}

TEST(OggVorbis, OpensRefuseWhatTheyCannotDecode)
{
    const auto p = mono_packets();
    ASSERT_GT(p.size(), 5u);
    OggPacketData cut_setup = p[2];
    // The setup header is cut to half its bytes.
    cut_setup.bytes.resize(cut_setup.bytes.size() / 2);
    OggPacketData not_audio;
    not_audio.bytes = {0x05, 'x', 'y', 'z'}; // first bit set: a header type, but no magic
    OggPacketData huge_rate = p[0];
    // Four bytes of the identification header are set to 0xFF; the table expects this to be
    // refused with INVALID_ARGUMENT.
    for (int i = 12; i < 16; ++i) huge_rate.bytes[static_cast<size_t>(i)] = 0xFF;
    const struct {
        const char *name;
        Bytes file;
        zq_status_t status;
    } cases[] = {
        {"comment header first", vorbis_file(with_audio(pick(p, {1, 0, 2}), p)), ZQ_STATUS_INVALID_ARGUMENT},
        {"audio in second place", vorbis_file(with_audio(pick(p, {0, 3, 2}), p)), ZQ_STATUS_INVALID_ARGUMENT},
        {"identification header twice", vorbis_file(with_audio(pick(p, {0, 0, 2}), p)), ZQ_STATUS_INVALID_STATE},
        {"setup header cut short", vorbis_file(with_audio({p[0], p[1], cut_setup}, p)), ZQ_STATUS_INVALID_STATE},
        {"headers only", vorbis_file(pick(p, {0, 1, 2})), ZQ_STATUS_INVALID_STATE},
        // The decoder is never set up: the first audio packet fails.
        {"a header in fourth place", vorbis_file(with_audio(pick(p, {0, 1, 2, 1}), p)), ZQ_STATUS_INVALID_STATE},
        {"an audio packet libvorbis refuses", vorbis_file(with_audio(pick(p, {0, 1, 2, 3}), {p[0], p[1], p[2], not_audio})),
         ZQ_STATUS_INVALID_STATE},
        // The first block completes no sample.
        {"one audio packet", vorbis_file(pick(p, {0, 1, 2, 3})), ZQ_STATUS_INVALID_ARGUMENT},
        {"rate beyond int32", vorbis_file(with_audio({huge_rate, p[1], p[2]}, p)), ZQ_STATUS_INVALID_ARGUMENT},
        {"6 channels", zqtest::read_file(ogg("vorbis_6ch.ogg")), ZQ_STATUS_INVALID_ARGUMENT},
        {"Ogg Opus", zqtest::read_file(ogg("opus_16k_mono.opus")), ZQ_STATUS_INVALID_ARGUMENT},
        {"Ogg FLAC", zqtest::read_file(ogg("flac.oga")), ZQ_STATUS_INVALID_ARGUMENT},
        {"empty file", Bytes{}, ZQ_STATUS_INVALID_STATE},
        {"no Ogg page at all", zqtest::read_file(zqtest::fixture_path("pcm/speech_8k.wav")), ZQ_STATUS_INVALID_STATE},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempFile file(c.file);
        OpenedModule source(kVorbis, file.path());
        EXPECT_EQ(source.status(), c.status);
    }
    // A missing file fails with IO_ERROR before any Ogg checks are made.
    OpenedModule missing(kVorbis, "/nonexistent/file.ogg");
    EXPECT_EQ(missing.status(), ZQ_STATUS_IO_ERROR);
}

// The warning is compared byte for byte, including the terminal colour codes and the newline.
const std::string kChainWarning = "\x1b[33m [WARN] Supplied audio file changes its sample rate or channel count "
                                  "part way; the audio after the change is left out\x1b[0m\n";

// Each chain is decoded with the set-up of its own three headers, as if it
// were a file of its own; a chain at another rate or channel count than the
// first ends the audio at its first header, with a warning.
TEST(OggVorbis, ChainsDecodeWithTheirOwnHeaders)
{
    // Each reference is decoded on its own, with only its own headers.
    const auto decoded = [](const char *file) { return decode_directly(zqtest::ogg_read_packets(ogg(file))); };
    const std::vector<int16_t> a = decoded("vorbis_chain_a.ogg");
    const std::vector<int16_t> b = decoded("vorbis_chain_b.ogg");
    const std::vector<int16_t> mono = decoded("vorbis_22k_mono.ogg");
    const Bytes a_file = zqtest::read_file(ogg("vorbis_chain_a.ogg"));
    const Bytes b_file = zqtest::read_file(ogg("vorbis_chain_b.ogg"));
    const Bytes stereo_file = zqtest::read_file(ogg("vorbis_chain_stereo.ogg"));
    const Bytes rate_file = zqtest::read_file(ogg("vorbis_chain_44k.ogg"));
    const Bytes mono_file = zqtest::read_file(ogg("vorbis_22k_mono.ogg"));
    // Concatenates sample vectors in the given order.
    const auto join = [](std::initializer_list<std::vector<int16_t>> parts) {
        std::vector<int16_t> all;
        for (const auto &part : parts) all.insert(all.end(), part.begin(), part.end());
        return all;
    };
    const struct {
        const char *name;
        Bytes file;
        std::vector<int16_t> samples;
        bool warns;
    } cases[] = {
        {"other codebooks at the same rate", zqtest::concat({a_file, b_file}), join({a, b}), false},
        {"three chains", zqtest::concat({b_file, a_file, mono_file}), join({b, a, mono}), false},
        {"one stream twice", zqtest::concat({mono_file, zqtest::ogg_stream_bytes(2, mono_packets())}),
         join({mono, mono}), false},
        {"then stereo", zqtest::concat({a_file, stereo_file, b_file}), a, true},
        {"then 44.1 kHz", zqtest::concat({a_file, b_file, rate_file, a_file}), join({a, b}), true},
        {"22.05 kHz mono, then 44.1 kHz stereo",
         zqtest::concat({mono_file, zqtest::read_file(ogg("vorbis_44k_stereo.ogg"))}), mono, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempFile file(c.file);
        OpenedModule *opened = nullptr;
        // Stdout is captured around the construction, because the warning is printed during open;
        // a raw pointer carries the object out of the lambda.
        const std::string log = zqtest::capture_stdout([&] { opened = new OpenedModule(kVorbis, file.path()); });
        // Ownership moves to the unique_ptr at once, so the module is destroyed even if an ASSERT
        // returns early.
        std::unique_ptr<OpenedModule> source(opened);
        ASSERT_EQ(source->status(), ZQ_STATUS_SUCCESS);
        EXPECT_EQ(log, c.warns ? kChainWarning : "");
        // The rate and channel count are always those of the first chain.
        EXPECT_EQ(source->sample_rate(), 22050);
        EXPECT_EQ(source->channels(), 1);
        ASSERT_EQ(source->length(), static_cast<int>(c.samples.size()));
        // Reading prints nothing more; the warning comes at open only.
        EXPECT_EQ(zqtest::capture_stdout([&] { EXPECT_EQ(source->read(source->length()), c.samples); }), "");
        source->read(1, ZQ_STATUS_IO_ERROR);
    }
}

// A further chain must open with three good headers, as the first does.
TEST(OggVorbis, AFurtherChainWithBadHeadersIsRefused)
{
    const auto p = mono_packets();
    OggPacketData cut_setup = p[2];
    cut_setup.bytes.resize(cut_setup.bytes.size() / 2);
    const Bytes first = zqtest::read_file(ogg("vorbis_chain_a.ogg"));
    const struct {
        const char *name;
        std::vector<OggPacketData> chain;
        zq_status_t status;
    } cases[] = {
        {"comment header first", with_audio(pick(p, {1, 0, 2}), p), ZQ_STATUS_INVALID_ARGUMENT},
        {"setup header cut short", with_audio({p[0], p[1], cut_setup}, p), ZQ_STATUS_INVALID_STATE},
        {"a header in fourth place", with_audio(pick(p, {0, 1, 2, 1}), p), ZQ_STATUS_INVALID_STATE},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The further chain uses serial 7 after the first file's stream.
        TempFile file(zqtest::concat({first, zqtest::ogg_stream_bytes(7, c.chain)}));
        OpenedModule source(kVorbis, file.path());
        EXPECT_EQ(source.status(), c.status);
    }
    // Headers alone end the audio without a sample more.
    TempFile headers_only(zqtest::concat({first, zqtest::ogg_stream_bytes(7, pick(p, {0, 1, 2}))}));
    OpenedModule source(kVorbis, headers_only.path());
    ASSERT_EQ(source.status(), ZQ_STATUS_SUCCESS);
    // The output equals the first file's own decode; the trailing headers add nothing.
    EXPECT_EQ(source.read(source.length()), decode_directly(zqtest::ogg_read_packets(first)));
}

TEST(OggVorbis, DecodePacketCountsWhatEachBlockCompletes)
{
    const auto p = mono_packets();
    vorbis_info info;
    vorbis_comment comment;
    vorbis_info_init(&info);
    vorbis_comment_init(&comment);
    for (size_t i = 0; i < 3; ++i) {
        ogg_packet packet = as_ogg_packet(p[i], i);
        ASSERT_EQ(vorbis_synthesis_headerin(&info, &comment, &packet), 0);
    }
    vorbis_dsp_state dsp;
    vorbis_block block;
    ASSERT_EQ(vorbis_synthesis_init(&dsp, &info), 0);
    vorbis_block_init(&dsp, &block);
    // The -7 fill marks samples that were never written.
    std::vector<int16_t> out(ZQ_VORBIS_PACKET_SAMPLES, -7);
    int32_t count = -1;
    ogg_packet first = as_ogg_packet(p[3], 3);
    ASSERT_EQ(zq_vorbis_decode_packet(&dsp, &block, &first, 1, out.data(), &count), ZQ_STATUS_SUCCESS);
    EXPECT_EQ(count, 0); // the first block only starts the overlap
    ogg_packet second = as_ogg_packet(p[4], 4);
    ASSERT_EQ(zq_vorbis_decode_packet(&dsp, &block, &second, 1, out.data(), &count), ZQ_STATUS_SUCCESS);
    EXPECT_GT(count, 0);
    // One packet's completed samples fit in half of ZQ_VORBIS_PACKET_SAMPLES.
    EXPECT_LE(count, ZQ_VORBIS_PACKET_SAMPLES / 2);
    // A header packet is no audio packet.
    ogg_packet header = as_ogg_packet(p[1], 1);
    count = -1;
    // A header packet passed as audio is refused, and count keeps its earlier -1.
    EXPECT_EQ(zq_vorbis_decode_packet(&dsp, &block, &header, 1, out.data(), &count), ZQ_STATUS_INVALID_STATE);
    EXPECT_EQ(count, -1);
    vorbis_block_clear(&block);
    vorbis_dsp_clear(&dsp);
    vorbis_comment_clear(&comment);
    vorbis_info_clear(&info);
}

TEST(OggVorbis, EveryAllocationFailureOfOpenLeavesNothing)
{
    for (const char *file : {"vorbis_22k_mono.ogg", "vorbis_6ch.ogg"}) {
        SCOPED_TRACE(file);
        const std::string path = ogg(file);
        zq_status_t final_status = ZQ_STATUS_SUCCESS;
        // Failing each of the first 11 allocations in turn must give OUT_OF_MEMORY and a null
        // object every time.
        for (int64_t n = 1; n <= 11; ++n) {
            // Fails the nth allocation; setting 0 right after open turns the failure off, so the
            // checks below run normally.
            zq_mem_fail_at(n);
            // The non-null start value shows that the failed open wrote null.
            void *object = reinterpret_cast<void *>(1);
            const zq_status_t status = zq_vorbis_source_open(path.c_str(), &object);
            zq_mem_fail_at(0);
            EXPECT_EQ(status, ZQ_STATUS_OUT_OF_MEMORY) << "allocation " << n;
            EXPECT_EQ(object, nullptr);
        }
        // Object, reader (4), packet, info, comment, dsp, block, pcm: then
        // the file's own outcome.
        zq_mem_fail_at(12);
        void *object = nullptr;
        final_status = zq_vorbis_source_open(path.c_str(), &object);
        zq_mem_fail_at(0);
        // Once all allocations succeed, the 6-channel file is still refused for its channel count.
        EXPECT_EQ(final_status, std::string(file) == "vorbis_6ch.ogg" ? ZQ_STATUS_INVALID_ARGUMENT : ZQ_STATUS_SUCCESS);
        zq_vorbis_source_destroy(object);
    }
    // Destroying a null object must be accepted.
    zq_vorbis_source_destroy(nullptr);
}

} // namespace
