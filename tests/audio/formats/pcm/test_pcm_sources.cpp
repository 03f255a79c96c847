// The FLAC, MP3 and WAV format modules, driven through the operations the
// audio source installs.
#include <dirent.h>
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "audio/codecs/downmix.h"
#include "audio/compat/dr_libs/dr_mp3.h"
#include "audio/formats/format_module.h"
#include "audio/formats/pcm/flac_source.h"
#include "audio/formats/pcm/mp3_source.h"
#include "audio/formats/pcm/pcm_module.h"
#include "audio/formats/pcm/wav_source.h"
#include "common/alloc.h"
#include "support/temp_file.h"
#include "support/wav_bytes.h"

namespace {

using zqtest::fixture_path;
using zqtest::TempFile;

// A module's table, as the audio source uses it, with the status its open
// gives for a file it cannot read.
struct Module : zq_format_module_t {
    // The status this module's open returns when it refuses a file, here checked against a null
    // path; the MP3 module refuses with ZQ_STATUS_IO_ERROR where WAV and FLAC give
    // ZQ_STATUS_INVALID_ARGUMENT, as the refusal table further down also expects.
    zq_status_t refusal;
};

// Each constant copies the module's own operation table into the base and adds its refusal status,
// so tests can loop over modules and call open, read, length and destroy alike.
const Module kFlac{zq_flac_module, ZQ_STATUS_INVALID_ARGUMENT};
const Module kMp3{zq_mp3_module, ZQ_STATUS_IO_ERROR};
const Module kWav{zq_wav_module, ZQ_STATUS_INVALID_ARGUMENT};

std::string pcm(const std::string &name) { return fixture_path("pcm/" + name); }

// A module object that is destroyed on scope exit.
class Opened {
public:
    // Opens at construction and keeps the status even on failure, so a test can check a refusal
    // through the same wrapper; object_ then stays as open left it.
    Opened(const Module &module, const std::string &path) : module_(module)
    {
        status_ = module.open(path.c_str(), &object_);
    }
    // Destroy runs whether or not open succeeded, so it is called with a null object after a
    // refusal; DestroyIgnoresNull checks that this is allowed for all three modules.
    ~Opened() { module_.destroy(object_); }
    Opened(const Opened &) = delete;
    Opened &operator=(const Opened &) = delete;

    zq_status_t status() const { return status_; }
    void *object() const { return object_; }
    int length() const { return module_.length(object_); }
    // Returns n samples on success; the read is checked with EXPECT, not ASSERT, so a failed read
    // still returns its buffer and the caller carries on.
    std::vector<int16_t> read(int n, zq_status_t expected = ZQ_STATUS_SUCCESS)
    {
        // At least one element, so data() has storage even when n is zero or negative; callers
        // drop that element for such reads.
        std::vector<int16_t> out(static_cast<size_t>(n > 0 ? n : 1));
        EXPECT_EQ(module_.read(object_, n, out.data()), expected);
        return out;
    }

private:
    // Only a reference is held, so the Module must outlive the wrapper; the namespace-level kFlac,
    // kMp3 and kWav do.
    const Module &module_;
    void *object_ = nullptr;
    zq_status_t status_;
};

// Expected mono fold: each left/right pair is summed in int, where 32767 + 32767 still fits, then
// halved with truncation toward zero, so -3 gives -1 where a right shift would give -2; an odd
// trailing sample is dropped by size() / 2.
std::vector<int16_t> fold(const std::vector<int16_t> &interleaved)
{
    std::vector<int16_t> mono(interleaved.size() / 2);
    for (size_t i = 0; i < mono.size(); ++i) {
        const int sum = interleaved[2 * i] + interleaved[2 * i + 1];
        mono[i] = static_cast<int16_t>(sum / 2);
    }
    return mono;
}

struct FixtureCase {
    const Module *module;
    const char *file;
    int channels;
    int sample_rate;
    int length; // -1: whatever the decoder counts
};

// Lengths are in mono frames after folding: stereo_44k has 22050, half a second at 44100 Hz, and
// speech_16k_plain has 86 * 576 = 49536.
const FixtureCase kFixtures[] = {
    {&kWav, "speech_16k_mono.wav", 1, 16000, 48000},
    {&kWav, "stereo_44k.wav", 2, 44100, 22050},
    {&kWav, "speech_8k.wav", 1, 8000, 4000},
    {&kWav, "speech_16k_s24.wav", 1, 16000, 4000},
    {&kWav, "speech_16k_f32.wav", 1, 16000, 4000},
    {&kWav, "short_300.wav", 1, 16000, 300},
    // 500.5 frames after the header: the whole frames that are there.
    {&kWav, "cut_in_data.wav", 1, 16000, 500},
    {&kFlac, "speech_16k_mono.flac", 1, 16000, 16000},
    {&kFlac, "stereo_44k.flac", 2, 44100, 11025},
    // The stream header still announces the full second.
    {&kFlac, "cut.flac", 1, 16000, 16000},
    // The LAME tag trims encoder delay and padding: exactly the source.
    {&kMp3, "speech_16k_id3.mp3", 1, 16000, 48000},
    // No tag: 86 whole MPEG-2 frames of 576 samples.
    {&kMp3, "speech_16k_plain.mp3", 1, 16000, 86 * 576},
    {&kMp3, "stereo_44k.mp3", 2, 44100, 22050},
    // VBR without Xing header: a bitrate estimate would give 31752.
    {&kMp3, "vbr_no_xing.mp3", 1, 16000, 155 * 576},
    {&kMp3, "cut.mp3", 1, 16000, -1},
};

TEST(PcmSources, OpenFixturesWithTheirLengthRateAndChannels)
{
    for (const FixtureCase &c : kFixtures) {
        SCOPED_TRACE(c.file);
        Opened source(*c.module, pcm(c.file));
        ASSERT_EQ(source.status(), ZQ_STATUS_SUCCESS);
        ASSERT_NE(source.object(), nullptr);
        EXPECT_EQ(c.module->channels(source.object()), c.channels);
        EXPECT_EQ(c.module->sample_rate(source.object()), c.sample_rate);
        // cut.mp3 has no fixed expected length, so only the positive check below applies to it.
        if (c.length >= 0) {
            EXPECT_EQ(source.length(), c.length);
        }
        EXPECT_GT(source.length(), 0);
    }
}

TEST(PcmSources, ReadTheWholeLengthThenFailPastTheEnd)
{
    for (const FixtureCase &c : kFixtures) {
        // cut.flac's header announces more frames than the file holds, so reading its whole length
        // fails; the next test covers that case.
        if (std::string(c.file) == "cut.flac") continue;
        SCOPED_TRACE(c.file);
        Opened source(*c.module, pcm(c.file));
        ASSERT_EQ(source.status(), ZQ_STATUS_SUCCESS);
        source.read(source.length());
        // One frame past the stated length fails with ZQ_STATUS_IO_ERROR rather than being padded.
        source.read(1, ZQ_STATUS_IO_ERROR);
    }
}

TEST(PcmSources, TruncatedFlacFailsTheReadOfItsAnnouncedLength)
{
    Opened source(kFlac, pcm("cut.flac"));
    ASSERT_EQ(source.status(), ZQ_STATUS_SUCCESS);
    source.read(source.length(), ZQ_STATUS_IO_ERROR);
}

TEST(PcmSources, MonoWavSamplesEqualTheRawData)
{
    for (const char *file : {"speech_16k_mono.wav", "speech_8k.wav", "short_300.wav", "cut_in_data.wav"}) {
        SCOPED_TRACE(file);
        const std::vector<int16_t> raw = zqtest::read_wav_pcm16(pcm(file));
        Opened source(kWav, pcm(file));
        ASSERT_EQ(source.status(), ZQ_STATUS_SUCCESS);
        // For cut_in_data.wav both the module and read_wav_pcm16 keep only the 500 whole frames,
        // so the sizes agree.
        ASSERT_EQ(static_cast<size_t>(source.length()), raw.size());
        EXPECT_EQ(source.read(source.length()), raw);
    }
}

TEST(PcmSources, StereoWavFoldsByHalvingWithTruncation)
{
    const std::vector<int16_t> raw = zqtest::read_wav_pcm16(pcm("stereo_44k.wav"));
    // The file must exercise the rounding rule: odd negative sums, where
    // truncation toward zero and an arithmetic shift differ.
    int odd_negative = 0;
    // Counts pairs whose sum is negative and odd, e.g. -3, where truncation gives -1 and a shift
    // gives -2.
    for (size_t i = 0; i + 1 < raw.size(); i += 2) odd_negative += (raw[i] + raw[i + 1]) < 0 && ((raw[i] + raw[i + 1]) & 1);
    // With over 100 such pairs, a fold that shifted instead of dividing would differ from
    // fold(raw).
    ASSERT_GT(odd_negative, 100);

    Opened source(kWav, pcm("stereo_44k.wav"));
    ASSERT_EQ(source.status(), ZQ_STATUS_SUCCESS);
    EXPECT_EQ(source.read(source.length()), fold(raw));
}

TEST(PcmSources, FlacDecodesToTheSamplesItWasMadeFrom)
{
    const std::vector<int16_t> mono = zqtest::read_wav_pcm16(pcm("speech_16k_mono.wav"));
    Opened a(kFlac, pcm("speech_16k_mono.flac"));
    ASSERT_EQ(a.status(), ZQ_STATUS_SUCCESS);
    // The FLAC fixtures hold the first 16000 mono samples and the first 11025 stereo frames of the
    // WAV fixtures, so their decode is compared exactly, the stereo one after folding.
    EXPECT_EQ(a.read(16000), std::vector<int16_t>(mono.begin(), mono.begin() + 16000));

    const std::vector<int16_t> stereo = zqtest::read_wav_pcm16(pcm("stereo_44k.wav"));
    Opened b(kFlac, pcm("stereo_44k.flac"));
    ASSERT_EQ(b.status(), ZQ_STATUS_SUCCESS);
    EXPECT_EQ(b.read(11025), fold(std::vector<int16_t>(stereo.begin(), stereo.begin() + 2 * 11025)));
}

TEST(PcmSources, Pcm24KeepsTheTop16Bits)
{
    const std::vector<uint8_t> raw = zqtest::read_wav_data(pcm("speech_16k_s24.wav"));
    ASSERT_EQ(raw.size(), 3u * 4000);
    std::vector<int16_t> expected(4000);
    for (size_t i = 0; i < expected.size(); ++i)
        expected[i] = static_cast<int16_t>(raw[3 * i + 1] | (raw[3 * i + 2] << 8));
    Opened source(kWav, pcm("speech_16k_s24.wav"));
    ASSERT_EQ(source.status(), ZQ_STATUS_SUCCESS);
    EXPECT_EQ(source.read(4000), expected);
}

// The float-to-int16 rule of the reader interface: clamp to [-1, 1], then
// (int)((x + 1) * 32767.5) - 32768 in the sample's own precision.
int16_t expected_from_float(float x)
{
    x = x > 1.0f ? 1.0f : (x < -1.0f ? -1.0f : x);
    // Worked values: x = 0 gives (int)32767.5 = 32767, minus 32768 is -1; x = -1 gives -32768; x =
    // 1 gives 65535 - 32768 = 32767.
    return static_cast<int16_t>(static_cast<int>((x + 1.0f) * 32767.5f) - 32768);
}

TEST(PcmSources, FloatWavIsScaledFromFullScale)
{
    const std::vector<uint8_t> raw = zqtest::read_wav_data(pcm("speech_16k_f32.wav"));
    ASSERT_EQ(raw.size(), 4u * 4000);
    std::vector<int16_t> expected(4000);
    int loud = 0;
    for (size_t i = 0; i < expected.size(); ++i) {
        float x;
        std::memcpy(&x, &raw[4 * i], 4);
        expected[i] = expected_from_float(x);
        // Loud samples make a scaling error visible; at least 10 above 16000 in magnitude are
        // required below.
        loud += std::abs(expected[i]) > 16000;
    }
    ASSERT_GT(loud, 10);
    Opened source(kWav, pcm("speech_16k_f32.wav"));
    ASSERT_EQ(source.status(), ZQ_STATUS_SUCCESS);
    EXPECT_EQ(source.read(4000), expected);
}

TEST(PcmSources, FloatSamplesMapOntoTheFullInt16Range)
{
    // Full scale is 1.0 whatever the file's peak; past it samples saturate.
    // -1 reaches -32768, 0 gives -1, and NaN is read as 0.
    const std::vector<float> samples = {0.0f,   0.5f,    -0.5f,   0.25f,   1.0f, -1.0f,
                                        1.5f,   -1.5f,   1000.0f, -1000.0f, NAN, 1.0f / 65535.0f};
    // For example -0.5 gives (int)16383.75 - 32768 = -16385, 0.25 gives (int)40959.375 - 32768 =
    // 8191, and 1/65535 adds exactly 0.5 to 32767.5, giving 32768 - 32768 = 0.
    const std::vector<int16_t> expected = {-1,    16383,  -16385, 8191,  32767, -32768,
                                           32767, -32768, 32767,  -32768, -1,    0};
    // WAV format tag 3 is IEEE float; the file holds the twelve samples above at 32 bits each.
    TempFile file(zqtest::make_wav({3, 1, 16000, 32}, zqtest::float32_bytes(samples)));
    Opened source(kWav, file.path());
    ASSERT_EQ(source.status(), ZQ_STATUS_SUCCESS);
    EXPECT_EQ(source.read(static_cast<int>(samples.size())), expected);
}

TEST(PcmSources, DoubleSamplesAreConvertedInDoublePrecision)
{
    // Just below the step from code 16383 to 16384 ((x + 1) * 32767.5 =
    // 49152): as double it stays below, rounded to float it reaches it.
    const double step = 49152.0 / 32767.5 - 1.0;
    // step - 1e-9 times 32767.5 lands just under 49152 in double precision, so it truncates to
    // 49151 and gives 16383, while step itself gives 16384.
    const std::vector<double> samples = {0.0, 0.5, -1.0, 1.0, 2.0, -2.0, NAN, step - 1e-9, step};
    const std::vector<int16_t> expected = {-1, 16383, -32768, 32767, 32767, -32768, -1, 16383, 16384};
    // The same sample rounded to float reaches 49152 and gives 16384, so a reader converting
    // doubles through float would fail this test.
    ASSERT_EQ(expected_from_float(static_cast<float>(samples[7])), 16384); // float would round it up
    TempFile file(zqtest::make_wav({3, 1, 16000, 64}, zqtest::float64_bytes(samples)));
    Opened source(kWav, file.path());
    ASSERT_EQ(source.status(), ZQ_STATUS_SUCCESS);
    EXPECT_EQ(source.read(static_cast<int>(samples.size())), expected);
}

TEST(PcmSources, Mp3DecodesCloseToItsSource)
{
    // The tagged file carries the encoder delay, so it lines up with the WAV.
    const std::vector<int16_t> wav = zqtest::read_wav_pcm16(pcm("speech_16k_mono.wav"));
    Opened source(kMp3, pcm("speech_16k_id3.mp3"));
    ASSERT_EQ(source.status(), ZQ_STATUS_SUCCESS);
    // The tagged MP3 states 48000 samples, the same as the WAV, so the loop below indexes both
    // over the same range.
    const std::vector<int16_t> mp3 = source.read(48000);
    double signal = 0, noise = 0;
    for (size_t i = 0; i < wav.size(); ++i) {
        signal += double(wav[i]) * wav[i];
        noise += double(wav[i] - mp3[i]) * (wav[i] - mp3[i]);
    }
    // A signal-to-noise ratio above 6 dB means the error energy is under a quarter of the signal
    // energy.
    EXPECT_GT(10 * std::log10(signal / noise), 6.0);
}

TEST(PcmSources, StereoMp3FoldsTheDecodedPairs)
{
    // Reference decode taken straight from dr_mp3: 22050 interleaved stereo frames, whose fold the
    // module's mono read must match exactly.
    auto *mp3 = zq_mem_new<drmp3>();
    ASSERT_TRUE(drmp3_init_file(mp3, pcm("stereo_44k.mp3").c_str(), nullptr));
    std::vector<int16_t> interleaved(2 * 22050);
    ASSERT_EQ(drmp3_read_pcm_frames_s16(mp3, 22050, interleaved.data()), 22050u);
    drmp3_uninit(mp3);
    zq_mem_free(mp3);

    Opened source(kMp3, pcm("stereo_44k.mp3"));
    ASSERT_EQ(source.status(), ZQ_STATUS_SUCCESS);
    EXPECT_EQ(source.read(22050), fold(interleaved));
}

TEST(PcmSources, ReadsContinueWhereTheLastStopped)
{
    const struct {
        const Module *module;
        const char *file;
    } cases[] = {{&kWav, "stereo_44k.wav"},        {&kWav, "speech_16k_mono.wav"}, {&kFlac, "stereo_44k.flac"},
                 {&kMp3, "stereo_44k.mp3"},        {&kMp3, "speech_16k_plain.mp3"}, {&kMp3, "cut.mp3"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        Opened whole(*c.module, pcm(c.file));
        ASSERT_EQ(whole.status(), ZQ_STATUS_SUCCESS);
        const int length = whole.length();
        const std::vector<int16_t> expected = whole.read(length);

        Opened pieces(*c.module, pcm(c.file));
        ASSERT_EQ(pieces.status(), ZQ_STATUS_SUCCESS);
        std::vector<int16_t> got;
        int done = 0;
        // The sizes straddle the 1024-frame stereo block, and 0 and -5 must neither write nor
        // advance; the positive sizes add up to 5576 frames.
        for (int n : {1, 1023, 1024, 1025, 2500, 0, -5, 3}) {
            const std::vector<int16_t> part = pieces.read(n);
            // Reads of zero or fewer return the one-element dummy buffer, which is not part of the
            // stream.
            if (n > 0) got.insert(got.end(), part.begin(), part.end());
            done += n > 0 ? n : 0;
        }
        // The remainder brings the total to the full length, so the pieces must equal the single
        // read.
        const std::vector<int16_t> rest = pieces.read(length - done);
        got.insert(got.end(), rest.begin(), rest.end());
        EXPECT_EQ(got, expected);
    }
}

// A frame reader that records its calls and has `available` frames of
// channels-wide frames whose samples count up from 1.
struct FakeDecoder {
    // Sample values follow frame index f and channel c as f * channels + c + 1, so stereo frame 0
    // is 1, 2 and frame 1 is 3, 4.
    FakeDecoder(int channels_, uint64_t available_) : channels(channels_), available(available_) {}
    int channels;
    uint64_t available;
    uint64_t next = 0;
    std::vector<uint64_t> calls;
};

uint64_t fake_read(FakeDecoder *d, uint64_t frames, int16_t *out)
{
    d->calls.push_back(frames);
    // next never exceeds available, so the unsigned difference cannot wrap; the call returns fewer
    // frames than asked once the remaining frames run out.
    const uint64_t got = frames < d->available - d->next ? frames : d->available - d->next;
    for (uint64_t i = 0; i < got * d->channels; ++i) out[i] = static_cast<int16_t>(d->next * d->channels + i + 1);
    d->next += got;
    return got;
}

TEST(PcmSources, StereoReadsGoInBlocksOf1024AndMonoInOneCall)
{
    std::vector<int16_t> scratch(2 * zq_stereo_block_frames);
    std::vector<int16_t> out(2500, -7);
    FakeDecoder stereo{2, 10000};
    EXPECT_EQ(zq_pcm_module_read(&stereo, fake_read, scratch.data(), 2500, out.data()), ZQ_STATUS_SUCCESS);
    // 2500 stereo frames go as two full blocks of 1024 and a last one of 2500 - 2048 = 452.
    EXPECT_EQ(stereo.calls, (std::vector<uint64_t>{1024, 1024, 452}));
    // Frame i holds 2i + 1 and 2i + 2, whose truncated mean is 2i + 1.
    for (int i = 0; i < 2500; ++i) ASSERT_EQ(out[i], (2 * i + 1 + 2 * i + 2) / 2) << i;

    FakeDecoder mono{1, 10000};
    // Mono needs no scratch buffer: the whole count is asked for in one call straight into out.
    EXPECT_EQ(zq_pcm_module_read(&mono, fake_read, static_cast<int16_t *>(nullptr), 2500, out.data()),
              ZQ_STATUS_SUCCESS);
    EXPECT_EQ(mono.calls, (std::vector<uint64_t>{2500}));
}

TEST(PcmSources, AShortStereoBlockIsNotFolded)
{
    std::vector<int16_t> scratch(2 * zq_stereo_block_frames);
    std::vector<int16_t> out(2500, -7);
    FakeDecoder stereo{2, 1500};
    // With 1500 frames the second block returns only 476, which ends the read with
    // ZQ_STATUS_IO_ERROR and no third call.
    EXPECT_EQ(zq_pcm_module_read(&stereo, fake_read, scratch.data(), 2500, out.data()), ZQ_STATUS_IO_ERROR);
    EXPECT_EQ(stereo.calls, (std::vector<uint64_t>{1024, 1024}));
    EXPECT_NE(out[1023], -7);
    // The first block was folded into out, but the short second block left out untouched from
    // index 1024 on, where the -7 fill remains.
    EXPECT_EQ(out[1024], -7);

    FakeDecoder mono{1, 2499};
    EXPECT_EQ(zq_pcm_module_read(&mono, fake_read, static_cast<int16_t *>(nullptr), 2500, out.data()),
              ZQ_STATUS_IO_ERROR);
}

TEST(PcmSources, EmptyReadsWriteNothing)
{
    for (const Module *module : {&kWav, &kFlac, &kMp3}) {
        SCOPED_TRACE(module->name);
        // The module name serves as the file extension, giving stereo_44k.wav, stereo_44k.flac and
        // stereo_44k.mp3.
        const std::string file = std::string("stereo_44k.") + module->name;
        Opened source(*module, pcm(file));
        ASSERT_EQ(source.status(), ZQ_STATUS_SUCCESS);
        int16_t sentinel[4] = {7, 7, 7, 7};
        EXPECT_EQ(module->read(source.object(), 0, sentinel), ZQ_STATUS_SUCCESS);
        EXPECT_EQ(module->read(source.object(), -1, sentinel), ZQ_STATUS_SUCCESS);
        EXPECT_EQ(module->read(source.object(), INT_MIN, sentinel), ZQ_STATUS_SUCCESS);
        // Zero and negative counts, INT_MIN included, succeed and leave all four sentinels
        // unchanged.
        for (int16_t s : sentinel) EXPECT_EQ(s, 7);
    }
}

TEST(PcmSources, OpensRefuseWhatTheyCannotRead)
{
    const std::string missing = pcm("no_such_file.wav");
    const struct {
        const Module *module;
        std::string path;
        zq_status_t status;
    } cases[] = {
        // Other containers.
        {&kWav, pcm("speech_16k_mono.flac"), ZQ_STATUS_INVALID_ARGUMENT},
        {&kWav, pcm("speech_16k_id3.mp3"), ZQ_STATUS_INVALID_ARGUMENT},
        {&kWav, pcm("speech_16k_plain.mp3"), ZQ_STATUS_INVALID_ARGUMENT},
        {&kFlac, pcm("speech_16k_mono.wav"), ZQ_STATUS_INVALID_ARGUMENT},
        {&kFlac, pcm("speech_16k_id3.mp3"), ZQ_STATUS_INVALID_ARGUMENT},
        {&kMp3, pcm("speech_16k_mono.wav"), ZQ_STATUS_IO_ERROR},
        {&kMp3, pcm("speech_16k_mono.flac"), ZQ_STATUS_IO_ERROR},
        {&kMp3, pcm("stereo_44k.wav"), ZQ_STATUS_IO_ERROR},
        // Missing files.
        {&kWav, missing, ZQ_STATUS_INVALID_ARGUMENT},
        {&kFlac, missing, ZQ_STATUS_INVALID_ARGUMENT},
        {&kMp3, missing, ZQ_STATUS_IO_ERROR},
        // Fewer than 35 bytes.
        {&kWav, pcm("tiny.wav"), ZQ_STATUS_INVALID_ARGUMENT},
        {&kFlac, pcm("tiny.wav"), ZQ_STATUS_INVALID_ARGUMENT},
        {&kMp3, pcm("tiny.wav"), ZQ_STATUS_IO_ERROR},
        // More than 2 channels.
        {&kWav, pcm("three_channels.wav"), ZQ_STATUS_INVALID_ARGUMENT},
        {&kFlac, pcm("three_channels.flac"), ZQ_STATUS_INVALID_ARGUMENT},
        // A data chunk without frames.
        {&kWav, pcm("no_frames.wav"), ZQ_STATUS_INVALID_ARGUMENT},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.module->name) + " on " + c.path);
        // Pre-set to a non-null value, so the null check below proves a refusing open writes null
        // itself.
        void *object = reinterpret_cast<void *>(0x1);
        EXPECT_EQ(c.module->open(c.path.c_str(), &object), c.status);
        EXPECT_EQ(object, nullptr);
    }
    for (const Module *module : {&kWav, &kFlac, &kMp3}) {
        void *object = reinterpret_cast<void *>(0x1);
        // A null path is refused with the module's own refusal status.
        EXPECT_EQ(module->open(nullptr, &object), module->refusal);
        EXPECT_EQ(object, nullptr);
    }
}

TEST(PcmSources, Id3TagWithoutAudioIsRefusedByTheMp3Module)
{
    // An ID3v2.3 header announcing a 20-byte tag, then zeros.
    std::vector<uint8_t> bytes(250, 0);
    // ID3v2.3 header: tag, version 3.0, no flags, then a four-byte size reading 20; the zeros
    // after the tag hold no MPEG frame.
    const uint8_t header[10] = {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 20};
    std::memcpy(bytes.data(), header, sizeof(header));
    TempFile file(bytes);
    void *object = nullptr;
    EXPECT_EQ(zq_mp3_source_open(file.path().c_str(), &object), ZQ_STATUS_IO_ERROR);
    EXPECT_EQ(object, nullptr);
}

// The FLAC fixture with the 36-bit total-samples field of STREAMINFO set.
std::vector<uint8_t> flac_with_total(uint64_t total)
{
    std::vector<uint8_t> bytes = zqtest::read_file(pcm("speech_16k_mono.flac"));
    // "fLaC", block header, then min/max block and frame sizes (10 bytes):
    // the big-endian 64 bits at 18 end with the total.
    uint64_t word = 0;
    // Offset 18 is 4 bytes of "fLaC", 4 of block header and the 10 bytes of block and frame sizes;
    // the 64 bits there end with the 36-bit total.
    for (int i = 0; i < 8; ++i) word = (word << 8) | bytes[18 + i];
    // Keeps the upper 28 bits and replaces the low 36; every total passed below fits in 36 bits,
    // the largest being 2^36 - 1.
    word = (word & ~((uint64_t{1} << 36) - 1)) | total;
    for (int i = 7; i >= 0; --i, word >>= 8) bytes[18 + i] = static_cast<uint8_t>(word);
    return bytes;
}

TEST(PcmSources, FlacLengthComesFromItsHeaderAndMustFitInt32)
{
    const struct {
        uint64_t total;
        zq_status_t status;
        int length;
    } cases[] = {
        {0, ZQ_STATUS_SUCCESS, 0}, // unknown total: opens with length 0
        {16000, ZQ_STATUS_SUCCESS, 16000},
        {INT32_MAX, ZQ_STATUS_SUCCESS, INT32_MAX},
        {uint64_t{1} << 31, ZQ_STATUS_INVALID_ARGUMENT, 0},       // would be a negative length
        {(uint64_t{1} << 32) + 5, ZQ_STATUS_INVALID_ARGUMENT, 0}, // would be 5
        {(uint64_t{1} << 36) - 1, ZQ_STATUS_INVALID_ARGUMENT, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.total);
        TempFile file(flac_with_total(c.total));
        Opened source(kFlac, file.path());
        ASSERT_EQ(source.status(), c.status);
        if (c.status == ZQ_STATUS_SUCCESS) {
            // INT32_MAX is accepted as is: the length comes from the header, not from decoding.
            EXPECT_EQ(source.length(), c.length);
        } else {
            EXPECT_EQ(source.object(), nullptr);
        }
    }
}

TEST(PcmSources, LengthCheckKeepsEveryInt32Count)
{
    // These points bound the accepted range to 0 through INT32_MAX, with 2^31 and anything above
    // refused.
    EXPECT_TRUE(zq_pcm_length_fits(0));
    EXPECT_TRUE(zq_pcm_length_fits(INT32_MAX));
    EXPECT_FALSE(zq_pcm_length_fits(uint64_t{INT32_MAX} + 1));
    EXPECT_FALSE(zq_pcm_length_fits((uint64_t{1} << 32) + 5));
    EXPECT_FALSE(zq_pcm_length_fits(UINT64_MAX));
}

TEST(PcmSources, WavHeaderClaimingMoreDataCountsWhatIsThere)
{
    // 8-bit mono announcing 4 GiB - 2 of data, i.e. more frames than an
    // int32 holds; the file has 100. Only the frames present are counted, so
    // a lying header can neither overflow the length nor make the caller
    // size a buffer for data that does not exist.
    std::vector<uint8_t> data(100);
    // 8-bit WAV samples are unsigned around 128, so byte 128 + i decodes to i * 256, e.g. byte 131
    // to 768.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(128 + i);
    TempFile file(zqtest::make_wav({1, 1, 16000, 8}, data, 0xFFFFFFFEll));
    Opened source(kWav, file.path());
    ASSERT_EQ(source.status(), ZQ_STATUS_SUCCESS);
    ASSERT_EQ(source.length(), 100);
    const std::vector<int16_t> got = source.read(100);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(got[i], i * 256);
    // After the 100 frames that exist, the next read fails although the header claims far more
    // data.
    source.read(1, ZQ_STATUS_IO_ERROR);
}

TEST(PcmSources, AllocationFailuresLeaveNothingBehind)
{
    for (const Module *module : {&kWav, &kFlac, &kMp3}) {
        for (const char *layout : {"speech_16k_mono", "stereo_44k"}) {
            // The MP3 name needs its own extension choice; for mono there is no
            // speech_16k_mono.mp3, so the plain-encoded fixture is used next.
            const std::string file = pcm(std::string(layout) + "." + (module == &kMp3 ? "mp3" : module->name));
            const std::string path = module == &kMp3 && std::string(layout) == "speech_16k_mono"
                                         ? pcm("speech_16k_plain.mp3")
                                         : file;
            SCOPED_TRACE(path);
            bool opened = false;
            for (int64_t n = 1; n < 20 && !opened; ++n) {
                void *object = reinterpret_cast<void *>(0x1);
                // Fails the n-th allocation of this open only; the limit is lifted straight after
                // open so destroy and the test itself allocate normally.
                zq_mem_fail_at(n);
                const zq_status_t status = module->open(path.c_str(), &object);
                zq_mem_fail_at(0);
                // The first n that lets open through ends the search; every earlier n must have
                // given a clean refusal with a null object.
                if (status == ZQ_STATUS_SUCCESS) {
                    opened = true;
                    module->destroy(object);
                    continue;
                }
                // dr_flac's open reports any failure, its own memory
                // included, as a null decoder: the second allocation.
                const zq_status_t expected =
                    module == &kFlac && n == 2 ? ZQ_STATUS_INVALID_ARGUMENT : ZQ_STATUS_OUT_OF_MEMORY;
                EXPECT_EQ(status, expected) << "allocation " << n;
                EXPECT_EQ(object, nullptr);
            }
            // Open must succeed once allocations stop failing, within 19 attempts.
            EXPECT_TRUE(opened);
        }
    }
}

int open_descriptors()
{
    int count = 0;
    // Counts entries of this process's descriptor directory; the entries for the listing itself
    // appear in both counts, so only the difference matters.
    DIR *dir = opendir("/proc/self/fd");
    if (!dir) return -1;
    while (readdir(dir)) ++count;
    closedir(dir);
    return count;
}

TEST(PcmSources, EveryOpenClosesItsFile)
{
    const int before = open_descriptors();
    for (int round = 0; round < 3; ++round) {
        // Every module meets every file, including files of other formats, refused files and files
        // with more than two channels, so refusal paths must close files too.
        for (const Module *module : {&kWav, &kFlac, &kMp3}) {
            for (const char *file : {"speech_16k_mono.wav", "speech_16k_mono.flac", "speech_16k_plain.mp3",
                                     "stereo_44k.wav", "three_channels.wav", "three_channels.flac", "tiny.wav",
                                     "no_frames.wav"}) {
                Opened source(*module, pcm(file));
            }
        }
        zq_mem_fail_at(3, true); // the stereo buffer, after the decoder opened
        Opened failed(kWav, pcm("stereo_44k.wav"));
        zq_mem_fail_at(0);
        // An open that fails late, after its decoder opened the file, must still close it.
        EXPECT_EQ(failed.status(), ZQ_STATUS_OUT_OF_MEMORY);
    }
    // Three rounds of opens and refusals leave the descriptor count where it began.
    EXPECT_EQ(open_descriptors(), before);
}

TEST(PcmSources, DestroyIgnoresNull)
{
    // Destroy accepts null for all three modules, as Opened's destructor needs after a refused
    // open.
    zq_flac_source_destroy(nullptr);
    zq_mp3_source_destroy(nullptr);
    zq_wav_source_destroy(nullptr);
}

} // namespace
