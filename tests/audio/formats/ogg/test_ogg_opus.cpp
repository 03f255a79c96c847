// The Ogg Opus module: length, rate and channels of the fixtures, samples
// against libopus run directly, reads, the failure table and allocation
// failures.
#include <gtest/gtest.h>

#include <opus.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "audio/audio_source.h"
#include "audio/formats/ogg/opus_source.h"
#include "common/alloc.h"
#include "support/alloc_walk.h"
#include "support/ogg_pages.h"
#include "support/opened_module.h"
#include "support/opus_reference.h"
#include "support/temp_file.h"
#include "support/wav_bytes.h"

namespace {

using zqtest::OggPacketData;
using zqtest::OpenedModule;
using zqtest::TempFile;
using Bytes = std::vector<uint8_t>;

const zqtest::ModuleOps &kOpus = zq_opus_module;

std::string ogg(const std::string &name) { return zqtest::fixture_path("ogg/" + name); }

// OpusHead and OpusTags both start with "Opus", so this 4-byte prefix catches either header
// packet.
bool is_header(const Bytes &packet) { return packet.size() >= 4 && std::memcmp(packet.data(), "Opus", 4) == 0; }

// The sum of the durations of the audio packets at `rate`, from their TOC
// bytes alone.
int64_t packet_durations(const std::vector<OggPacketData> &packets, int rate)
{
    int64_t total = 0;
    for (const auto &p : packets) {
        // Empty packets are skipped because the module counts no samples for them.
        if (is_header(p.bytes) || p.bytes.empty()) continue;
        // libopus reads the duration from the TOC byte and frame count alone, so a 20 ms packet
        // counts 320 at 16000 and 960 at 48000.
        const int n = opus_packet_get_nb_samples(p.bytes.data(), static_cast<opus_int32>(p.bytes.size()), rate);
        EXPECT_GT(n, 0);
        total += n;
    }
    return total;
}

// Every audio packet decoded by one libopus decoder, folded to mono.
std::vector<int16_t> decode_directly(const std::vector<OggPacketData> &packets, int rate, int channels)
{
    std::vector<Bytes> audio;
    for (const auto &p : packets) {
        if (!is_header(p.bytes) && !p.bytes.empty()) audio.push_back(p.bytes);
    }
    // The libopus reference decode is what the module's samples must equal.
    return zqtest::opus_decode_mono(audio, rate, channels);
}

// An Ogg Opus file made of the given packets, one per page.
Bytes opus_file(const std::vector<Bytes> &packets, uint32_t serial = 1) { return zqtest::ogg_stream_bytes(serial, packets); }

std::vector<Bytes> with_headers(const Bytes &head, const std::vector<Bytes> &audio)
{
    // OpusHead must come first and OpusTags second, ahead of any audio, for a valid stream.
    std::vector<Bytes> packets = {head, zqtest::opus_tags()};
    packets.insert(packets.end(), audio.begin(), audio.end());
    return packets;
}

struct FixtureCase {
    const char *file;
    int sample_rate;
    int channels;
};

// Each row gives the rate and channels the module must report, taken from the last identification
// header it sees.
const FixtureCase kFixtures[] = {
    {"opus_16k_mono.opus", 16000, 1},
    {"opus_8k_mono.opus", 8000, 1},
    {"opus_48k_stereo.opus", 48000, 2},
    // 16 kHz mono then 48 kHz stereo: the last header decides.
    {"opus_chained.opus", 48000, 2},
    // The whole pages before the cut.
    {"opus_cut.opus", 16000, 1},
    // Ten packets fewer: the page with the bad checksum is dropped.
    {"opus_bad_crc.opus", 16000, 1},
};

TEST(OggOpus, FixturesOpenWithTheirRateChannelsAndLength)
{
    for (const auto &c : kFixtures) {
        SCOPED_TRACE(c.file);
        OpenedModule source(kOpus, ogg(c.file));
        ASSERT_EQ(source.status(), ZQ_STATUS_SUCCESS);
        EXPECT_EQ(source.sample_rate(), c.sample_rate);
        EXPECT_EQ(source.channels(), c.channels);
        // The expected length is the sum of packet durations, not the last granule position, so
        // pre-skip and end padding both stay in.
        EXPECT_EQ(source.length(), packet_durations(zqtest::ogg_read_packets(ogg(c.file)), c.sample_rate));
        EXPECT_GT(source.length(), 0);
    }
    OpenedModule intact(kOpus, ogg("opus_16k_mono.opus"));
    OpenedModule dropped(kOpus, ogg("opus_bad_crc.opus"));
    // The dropped page held ten 20 ms packets of 320 samples each at 16 kHz, which makes 3200
    // samples.
    EXPECT_EQ(intact.length() - dropped.length(), 10 * 320);
}

TEST(OggOpus, LengthKeepsThePreSkipAndTheEndPadding)
{
    // 51 packets of 20 ms at 16 kHz. The last granule position (48312, pre-skip
    // 312) stands for exactly 1 s, which the length does not apply.
    const auto packets = zqtest::ogg_read_packets(ogg("opus_16k_mono.opus"));
    // 48312 minus the 312 pre-skip is 48000 granules, 1 s at the 48 kHz granule rate.
    ASSERT_EQ(packets.back().granule, 48312);
    OpenedModule source(kOpus, ogg("opus_16k_mono.opus"));
    ASSERT_EQ(source.status(), ZQ_STATUS_SUCCESS);
    // 51 packets of 320 samples is 16320, which is 320 more than the 16000 that 1 s at 16 kHz
    // would give.
    EXPECT_EQ(source.length(), 51 * 320);

    // The decoded speech lines up with its source 104 samples (312 at
    // 48 kHz) late: the pre-skip is delivered, not dropped.
    const std::vector<int16_t> wav = zqtest::read_wav_pcm16(zqtest::fixture_path("pcm/speech_16k_mono.wav"));
    const std::vector<int16_t> decoded = source.read(source.length());
    int best_lag = -1;
    double best = -1;
    // For each lag from 0 to 300, the first 15000 source samples are correlated with the decoded
    // signal shifted by that lag. The best lag should be the pre-skip at 16 kHz: 312 / 3 = 104.
    for (int lag = 0; lag <= 300; ++lag) {
        double dot = 0, energy = 0;
        for (int i = 0; i < 15000; ++i) {
            dot += double(wav[i]) * decoded[i + lag];
            energy += double(decoded[i + lag]) * decoded[i + lag];
        }
        // Only the decoded energy is normalised, because the source window's energy is the same
        // for every lag and cannot change which lag wins.
        const double score = dot / std::sqrt(energy);
        if (score > best) {
            best = score;
            best_lag = lag;
        }
    }
    EXPECT_EQ(best_lag, 104);
}

TEST(OggOpus, SamplesAreWhatLibopusDecodes)
{
    for (const auto &c : kFixtures) {
        SCOPED_TRACE(c.file);
        OpenedModule source(kOpus, ogg(c.file));
        ASSERT_EQ(source.status(), ZQ_STATUS_SUCCESS);
        const auto expected = decode_directly(zqtest::ogg_read_packets(ogg(c.file)), c.sample_rate, c.channels);
        ASSERT_EQ(static_cast<size_t>(source.length()), expected.size());
        EXPECT_EQ(source.read(source.length()), expected);
    }
}

TEST(OggOpus, ReadsContinueAndStopAtTheLength)
{
    for (const char *file : {"opus_16k_mono.opus", "opus_48k_stereo.opus"}) {
        SCOPED_TRACE(file);
        OpenedModule whole(kOpus, ogg(file));
        const int length = whole.length();
        const std::vector<int16_t> expected = whole.read(length);

        OpenedModule pieces(kOpus, ogg(file));
        std::vector<int16_t> got;
        int done = 0;
        // Zero and negative counts deliver nothing and are not added to done. The positive counts
        // add up to 12489, which stays below the 16 kHz file's 16320 samples.
        for (int n : {1, 319, 320, 321, 5760, 5761, 0, -3, INT_MIN, 7}) {
            const auto part = pieces.read(n);
            got.insert(got.end(), part.begin(), part.end());
            done += n > 0 ? n : 0;
        }
        // One more than what is left is refused before anything is written.
        std::vector<int16_t> out(static_cast<size_t>(length - done + 1), -7);
        EXPECT_EQ(pieces.read_into(length - done + 1, out.data()), ZQ_STATUS_IO_ERROR);
        for (int16_t s : out) ASSERT_EQ(s, -7);
        // Exactly what is left is delivered.
        const auto rest = pieces.read(length - done);
        got.insert(got.end(), rest.begin(), rest.end());
        EXPECT_EQ(got, expected);
        // Once the length has been read, a positive read fails with IO_ERROR, while a zero read
        // still succeeds.
        pieces.read(1, ZQ_STATUS_IO_ERROR);
        pieces.read(0);
    }
}

TEST(OggOpus, OpensRefuseWhatTheyCannotDecode)
{
    const auto tone16 = zqtest::opus_tone_packets(16000, 1, 5);
    const auto tone48 = zqtest::opus_tone_packets(48000, 2, 5);
    Bytes short_head = zqtest::opus_head(1, 16000);
    // OpusHead keeps its 32-bit input rate in bytes 12 to 15, so 15 bytes cut that field short.
    short_head.resize(15);
    const struct {
        const char *name;
        Bytes file;
        zq_status_t status;
    } cases[] = {
        // libopus decodes at 8, 12, 16, 24 and 48 kHz only.
        {"rate 44100", opus_file(with_headers(zqtest::opus_head(1, 44100), tone16)), ZQ_STATUS_INVALID_STATE},
        {"rate 2^32 - 1", opus_file(with_headers(zqtest::opus_head(1, 0xFFFFFFFFu), tone16)),
         ZQ_STATUS_INVALID_STATE},
        {"3 channels", opus_file(with_headers(zqtest::opus_head(3, 48000), tone48)), ZQ_STATUS_INVALID_ARGUMENT},
        {"255 channels", opus_file(with_headers(zqtest::opus_head(255, 48000), tone48)),
         ZQ_STATUS_INVALID_ARGUMENT},
        {"0 channels", opus_file(with_headers(zqtest::opus_head(0, 48000), tone48)), ZQ_STATUS_INVALID_STATE},
        {"identification header too short for its rate", opus_file(with_headers(short_head, tone16)),
         ZQ_STATUS_INVALID_ARGUMENT},
        {"headers only", opus_file(with_headers(zqtest::opus_head(1, 16000), {})), ZQ_STATUS_INVALID_ARGUMENT},
        {"only empty audio packets", opus_file(with_headers(zqtest::opus_head(1, 16000), {Bytes{}, Bytes{}})),
         ZQ_STATUS_INVALID_ARGUMENT},
        // Audio that would come before any decoder exists.
        {"comment header first, audio before the identification header",
         opus_file({zqtest::opus_tags(), tone16[0], zqtest::opus_head(1, 16000), tone16[1]}),
         ZQ_STATUS_INVALID_STATE},
        {"audio only", opus_file(tone16), ZQ_STATUS_INVALID_STATE},
        // Code 3 with a frame count of 0.
        {"undecodable packet", opus_file(with_headers(zqtest::opus_head(1, 16000), {tone16[0], Bytes{0x03, 0x00}})),
         ZQ_STATUS_INVALID_STATE},
        {"a later chain with 3 channels",
         zqtest::concat({opus_file(with_headers(zqtest::opus_head(1, 16000), tone16), 1),
                         opus_file(with_headers(zqtest::opus_head(3, 48000), tone48), 2)}),
         ZQ_STATUS_INVALID_ARGUMENT},
        {"empty file", Bytes{}, ZQ_STATUS_INVALID_STATE},
        {"no Ogg page at all", zqtest::read_file(zqtest::fixture_path("pcm/speech_8k.wav")), ZQ_STATUS_INVALID_STATE},
        {"Ogg Vorbis", zqtest::read_file(ogg("vorbis_22k_mono.ogg")), ZQ_STATUS_INVALID_STATE},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case's bytes go to a temporary file, since the module opens by path.
        TempFile file(c.file);
        OpenedModule source(kOpus, file.path());
        EXPECT_EQ(source.status(), c.status);
    }
    // A missing file gives IO_ERROR, separate from the statuses for bad content above.
    OpenedModule missing(kOpus, "/nonexistent/file.opus");
    EXPECT_EQ(missing.status(), ZQ_STATUS_IO_ERROR);
}

TEST(OggOpus, SixteenBytesOfIdentificationHeaderAreEnough)
{
    Bytes head = zqtest::opus_head(2, 24000);
    // The 16 bytes end right after the rate field, dropping the output gain and the mapping
    // family.
    head.resize(16);
    TempFile file(opus_file(with_headers(head, zqtest::opus_tone_packets(24000, 2, 3))));
    OpenedModule source(kOpus, file.path());
    ASSERT_EQ(source.status(), ZQ_STATUS_SUCCESS);
    EXPECT_EQ(source.sample_rate(), 24000);
    EXPECT_EQ(source.channels(), 2);
    // Three 20 ms packets at 24 kHz are 480 samples each.
    EXPECT_EQ(source.length(), 3 * 480);
}

TEST(OggOpus, EmptyPacketsCarryNoSamples)
{
    // libopus would conceal a lost packet of 5760 samples for each.
    const auto tone = zqtest::opus_tone_packets(16000, 1, 4);
    const auto head = zqtest::opus_head(1, 16000);
    TempFile plain(opus_file(with_headers(head, tone)));
    // Three empty packets are mixed among the same four tone packets. The length and samples must
    // match the plain file exactly.
    TempFile gaps(opus_file(with_headers(head, {Bytes{}, tone[0], tone[1], Bytes{}, tone[2], tone[3], Bytes{}})));
    OpenedModule a(kOpus, plain.path());
    OpenedModule b(kOpus, gaps.path());
    ASSERT_EQ(a.status(), ZQ_STATUS_SUCCESS);
    ASSERT_EQ(b.status(), ZQ_STATUS_SUCCESS);
    EXPECT_EQ(b.length(), 4 * 320);
    EXPECT_EQ(b.read(b.length()), a.read(a.length()));
}

TEST(OggOpus, APageOfAnotherStreamEndsTheCount)
{
    const auto tone = zqtest::opus_tone_packets(16000, 1, 8);
    const Bytes main = opus_file(with_headers(zqtest::opus_head(1, 16000), tone), 1);
    // Serial 2 carries the same content, so any of its pages can be spliced into the serial 1
    // stream.
    const Bytes other = opus_file(with_headers(zqtest::opus_head(1, 16000), tone), 2);
    const auto main_pages = zqtest::ogg_page_spans(main);
    const auto other_pages = zqtest::ogg_page_spans(other);
    // Headers and three audio pages, a non-BOS page of serial 2, the rest.
    const size_t cut = main_pages[5].offset;
    // Page 3 of serial 2 is an audio page, not a beginning-of-stream page.
    const auto &stray = other_pages[3];
    TempFile file(zqtest::concat({Bytes(main.begin(), main.begin() + static_cast<long>(cut)),
                                  Bytes(other.begin() + static_cast<long>(stray.offset),
                                        other.begin() + static_cast<long>(stray.offset + stray.length)),
                                  Bytes(main.begin() + static_cast<long>(cut), main.end())}));
    OpenedModule source(kOpus, file.path());
    ASSERT_EQ(source.status(), ZQ_STATUS_SUCCESS);
    // Counting stops at the stray page, so the five serial 1 audio pages after it add nothing.
    EXPECT_EQ(source.length(), 3 * 320);
    source.read(3 * 320);
    // The serial 1 audio after the stray page cannot be read either.
    source.read(1, ZQ_STATUS_IO_ERROR);
}

TEST(OggOpus, APageLostBeforeTheLastLosesOnlyItsOwnPackets)
{
    // One packet per page; the checksum of the page before the last fails.
    const auto tone = zqtest::opus_tone_packets(16000, 1, 6);
    Bytes file = opus_file(with_headers(zqtest::opus_head(1, 16000), tone));
    const auto pages = zqtest::ogg_page_spans(file);
    // Two header pages plus six audio pages make eight.
    ASSERT_EQ(pages.size(), 8u);
    // Flipping a bit in the last body byte of page 6 breaks its checksum. Page 6 holds the fifth
    // audio packet, and page 7 is still counted.
    file[pages[6].offset + pages[6].length - 1] ^= 0x40;
    TempFile temp(file);
    OpenedModule source(kOpus, temp.path());
    ASSERT_EQ(source.status(), ZQ_STATUS_SUCCESS);
    EXPECT_EQ(source.length(), 5 * 320);
    source.read(5 * 320);
}

TEST(OggOpus, ChainsAtDifferentRatesAreCountedAtTheLastRate)
{
    // 16 kHz mono, then 48 kHz stereo: the reads decode both chains at
    // 48 kHz, so the first chain's 20 ms packets count 960 samples each,
    // not the 320 they count at 16 kHz.
    OpenedModule source(kOpus, ogg("opus_chained.opus"));
    ASSERT_EQ(source.status(), ZQ_STATUS_SUCCESS);
    const auto packets = zqtest::ogg_read_packets(ogg("opus_chained.opus"));
    // The search starts past the first packet so the first OpusHead is skipped. Byte 4 is 'H' in
    // OpusHead but 'T' in OpusTags.
    auto second = packets.begin() + 1;
    while (second != packets.end() && !(second->bytes.size() > 4 && second->bytes[4] == 'H')) ++second;
    ASSERT_NE(second, packets.end());
    const std::vector<OggPacketData> first_chain(packets.begin(), second);
    const std::vector<OggPacketData> second_chain(second, packets.end());
    EXPECT_EQ(source.length(), packet_durations(first_chain, 48000) + packet_durations(second_chain, 48000));
    // A 48000 / 16000 ratio triples every first-chain packet's count.
    EXPECT_EQ(packet_durations(first_chain, 48000), 3 * packet_durations(first_chain, 16000));
    // The reference decodes all packets with one 48 kHz stereo decoder, matching the module's use
    // of the last header's rate.
    EXPECT_EQ(source.read(source.length()), decode_directly(packets, 48000, 2));
}

TEST(OggOpus, TwelveKilohertzOpensButTheAudioSourceCannotConvertIt)
{
    TempFile file(opus_file(with_headers(zqtest::opus_head(1, 12000), zqtest::opus_tone_packets(12000, 1, 3))),
                  ".opus");
    OpenedModule source(kOpus, file.path());
    ASSERT_EQ(source.status(), ZQ_STATUS_SUCCESS);
    EXPECT_EQ(source.sample_rate(), 12000);
    // The handle is preset to a non-null value, so the test can see the failed open reset it to
    // nullptr.
    zq_audio_source_t *audio = reinterpret_cast<zq_audio_source_t *>(1);
    EXPECT_EQ(zq_audio_source_open(file.path().c_str(), &audio), ZQ_STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(audio, nullptr);
}

// A chain of `count` 120 ms packets (six 20 ms CELT frames of no bytes,
// which libopus conceals cheaply at 8 kHz), then a 48 kHz chain of one such
// packet: the reads decode everything at 48 kHz, count + 1 times 5760
// samples.
Bytes long_silence(int count)
{
    const Bytes packet = {0xFB, 0x06};
    std::vector<Bytes> first = {zqtest::opus_head(1, 8000), zqtest::opus_tags()};
    // Resizing to count + 2 fills everything after the two headers with copies of the same packet.
    first.resize(static_cast<size_t>(count) + 2, packet);
    return zqtest::concat({zqtest::ogg_stream_bytes(1, first, 250),
                           opus_file({zqtest::opus_head(1, 48000), zqtest::opus_tags(), packet}, 2)});
}

TEST(OggOpus, ALengthBeyondInt32IsRefused)
{
    // kFits - 1 first-chain packets plus one 48 kHz packet give 372827 × 5760 = 2147483520, which
    // fits. One more packet gives 2147489280, which is past INT32_MAX.
    constexpr int kFits = INT32_MAX / 5760; // 372827 packets
    {
        TempFile file(long_silence(kFits - 1));
        OpenedModule source(kOpus, file.path());
        ASSERT_EQ(source.status(), ZQ_STATUS_SUCCESS);
        EXPECT_EQ(source.sample_rate(), 48000);
        EXPECT_EQ(source.length(), kFits * 5760);
    }
    TempFile file(long_silence(kFits));
    OpenedModule source(kOpus, file.path());
    EXPECT_EQ(source.status(), ZQ_STATUS_INVALID_ARGUMENT);
}

TEST(OggOpus, DecodePacketFoldsOrCopiesAndLeavesOutputsOnFailure)
{
    const auto stereo = zqtest::opus_tone_packets(48000, 2, 2);
    int error = 0;
    OpusDecoder *decoder = opus_decoder_create(48000, 2, &error);
    // Two decoders built the same way keep identical state, so each packet decodes the same in
    // both.
    OpusDecoder *reference = opus_decoder_create(48000, 2, &error);
    // pcm is the mono output, prefilled with -7. buffer is the interleaved scratch the function
    // decodes into, sized for two channels.
    std::vector<int16_t> pcm(ZQ_OPUS_MAX_PACKET_SAMPLES, -7), buffer(2 * ZQ_OPUS_MAX_PACKET_SAMPLES);
    std::vector<int16_t> interleaved(2 * ZQ_OPUS_MAX_PACKET_SAMPLES);
    for (const Bytes &bytes : stereo) {
        ogg_packet packet{};
        packet.packet = const_cast<unsigned char *>(bytes.data());
        packet.bytes = static_cast<long>(bytes.size());
        int32_t count = -1;
        ASSERT_EQ(zq_opus_source_decode_packet(decoder, &packet, 2, pcm.data(), buffer.data(), &count),
                  ZQ_STATUS_SUCCESS);
        ASSERT_EQ(count, 960);
        const int n = opus_decode(reference, bytes.data(), static_cast<opus_int32>(bytes.size()), interleaved.data(),
                                  5760, 0);
        ASSERT_EQ(n, 960);
        // With 2 channels, the function's mono output must equal the reference's interleaved
        // frames folded to mono.
        EXPECT_EQ(std::vector<int16_t>(pcm.begin(), pcm.begin() + 960),
                  zqtest::fold_stereo({interleaved.begin(), interleaved.begin() + 2 * 960}));
    }
    // This packet is code 3 with a frame count of 0, which libopus refuses.
    const Bytes bad = {0x03, 0x00};
    ogg_packet packet{};
    packet.packet = const_cast<unsigned char *>(bad.data());
    packet.bytes = 2;
    std::fill(pcm.begin(), pcm.end(), -7);
    int32_t count = -1;
    EXPECT_EQ(zq_opus_source_decode_packet(decoder, &packet, 2, pcm.data(), buffer.data(), &count),
              ZQ_STATUS_IO_ERROR);
    // On failure, neither the count nor the first pcm sample changes.
    EXPECT_EQ(count, -1);
    EXPECT_EQ(pcm[0], -7);
    opus_decoder_destroy(decoder);
    opus_decoder_destroy(reference);
}

TEST(OggOpus, EveryAllocationFailureOfOpenLeavesNothing)
{
    for (const char *file : {"opus_16k_mono.opus", "opus_chained.opus"}) {
        SCOPED_TRACE(file);
        const std::string path = ogg(file);
        const int64_t allocations = zqtest::expect_allocation_failures_handled([&] {
            // The output starts non-null, so every failed open must be seen to store nullptr.
            // destroy then runs on whatever came back, including nullptr.
            void *object = reinterpret_cast<void *>(1);
            const zq_status_t status = zq_opus_source_open(path.c_str(), &object);
            if (status != ZQ_STATUS_SUCCESS) {
                EXPECT_EQ(object, nullptr);
            }
            zq_opus_source_destroy(object);
            return status;
        });
        EXPECT_EQ(allocations, 8); // object, reader (4), packet, pcm, decode buffer
    }
    // destroy must also accept nullptr when called directly.
    zq_opus_source_destroy(nullptr);
}

} // namespace
