// The head probe in front of the WAV, FLAC and MP3 decoders: which heads
// count as each container, and that bytes of another container (behind an
// ID3v2 tag or not) reach no parser.
#include <gtest/gtest.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "audio/compat/dr_libs/head_probe.h"
#include "audio/formats/format_module.h"
#include "audio/formats/pcm/flac_source.h"
#include "audio/formats/pcm/mp3_source.h"
#include "audio/formats/pcm/wav_source.h"
#include "support/temp_file.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The first `size` bytes of an MPEG-2 Layer III frame (24 kbit/s, 16 kHz,
// mono; 108 bytes in all).
Bytes frame(size_t size = 108)
{
    Bytes bytes(size, 0x55);
    const uint8_t header[4] = {0xFF, 0xF3, 0x48, 0xC4};
    for (size_t i = 0; i < 4 && i < size; ++i) bytes[i] = header[i];
    return bytes;
}

// An ID3v2 tag of `size` bytes after its 10-byte header.
Bytes id3(uint32_t size, uint8_t version = 3)
{
    Bytes bytes(10 + size, 0);
    bytes[0] = 'I';
    bytes[1] = 'D';
    bytes[2] = '3';
    bytes[3] = version;
    for (int i = 0; i < 4; ++i) bytes[6 + i] = static_cast<uint8_t>((size >> (21 - 7 * i)) & 0x7F);
    return bytes;
}

Bytes text(const char *s) { return Bytes(s, s + std::char_traits<char>::length(s)); }

Bytes join(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes &part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

using Probe = bool (*)(FILE *, int64_t);

bool probe(Probe container, const Bytes &bytes)
{
    const zqtest::TempFile file(bytes);
    FILE *f = std::fopen(file.path().c_str(), "rb");
    const bool found = container(f, static_cast<int64_t>(bytes.size()));
    std::fclose(f);
    return found;
}

Bytes ogg_page() { return join({text("OggS"), Bytes(24, 0), text("\x01vorbis"), Bytes(40, 0)}); }
Bytes wave() { return join({text("RIFF"), Bytes{0x24, 0, 0, 0}, text("WAVEfmt "), Bytes(40, 0)}); }
Bytes flac() { return join({text("fLaC"), Bytes(40, 0)}); }

TEST(HeadProbe, MpegFrameHeadersNeedSyncVersionLayerBitrateAndRate)
{
    const struct {
        uint8_t bytes[4];
        bool valid;
    } cases[] = {
        {{0xFF, 0xFB, 0x90, 0x64}, true},  // MPEG-1 Layer III, 128 kbit/s, 44.1 kHz
        {{0xFF, 0xF3, 0x48, 0xC4}, true},  // MPEG-2 Layer III
        {{0xFF, 0xE3, 0x48, 0xC4}, true},  // MPEG-2.5 Layer III
        {{0xFF, 0xFD, 0x04, 0x00}, true},  // MPEG-1 Layer II, free format
        {{0xFF, 0xFF, 0x10, 0x00}, true},  // MPEG-1 Layer I
        {{0xFF, 0xEB, 0x90, 0x64}, false}, // reserved version
        {{0xFF, 0xF9, 0x90, 0x64}, false}, // reserved layer
        {{0xFF, 0xFB, 0xF0, 0x64}, false}, // bitrate index 15
        {{0xFF, 0xFB, 0x9C, 0x64}, false}, // sample-rate index 3
        {{0xFF, 0xDB, 0x90, 0x64}, false}, // sync cut short
        {{0xFE, 0xFB, 0x90, 0x64}, false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(zq_mpeg_frame_header(c.bytes), c.valid)
            << std::hex << int{c.bytes[0]} << ' ' << int{c.bytes[1]} << ' ' << int{c.bytes[2]};
    }
}

TEST(HeadProbe, MpegAudioMustStartRightAfterTheTags)
{
    const Bytes aiff = join({text("FORM"), Bytes{0, 0, 0, 0x24}, text("AIFFCOMM"), Bytes(40, 0)});
    const struct {
        const char *what;
        Bytes bytes;
        bool mpeg;
    } cases[] = {
        {"a frame at the start", frame(), true},
        {"a tag, then a frame", join({id3(20), frame()}), true},
        {"three tags, then a frame", join({id3(20, 4), id3(300, 2), id3(64), frame()}), true},
        {"a tag, then Ogg", join({id3(20), ogg_page()}), false},
        {"a tag, then RIFF", join({id3(20), wave()}), false},
        {"a tag, then AIFF", join({id3(20), aiff}), false},
        {"a tag, then FLAC", join({id3(20), flac()}), false},
        {"a tag, padding, then a frame", join({id3(20), Bytes(1, 0), frame()}), false},
        {"a tag of version 5", join({id3(20, 5), frame()}), false},
        {"a tag of version 1", join({id3(20, 1), frame()}), false},
        {"a tag to the end of the file", id3(200), false},
        {"a tag, then 11 bytes", join({id3(20), frame(11)}), false},
        {"a tag, then 12 bytes", join({id3(20), frame(12)}), true},
        {"11 bytes", frame(11), false},
        {"a frame later in the file", join({Bytes(4, 0), frame()}), false},
        // The walk's oddities (head_probe.h): after an empty tag it looks 2
        // bytes past the tag's end; a second tag over 50 kB ends at its
        // length from the start of the file.
        {"an empty tag, then a frame", join({id3(0), frame()}), false},
        {"an empty tag, 2 bytes, then a frame", join({id3(0), Bytes(2, 0), frame()}), true},
        {"a tag, a 60000-byte tag, then a frame", join({id3(100), id3(60000), frame()}), false},
        {"a 60000-byte first tag, then a frame", join({id3(60000), frame()}), true},
    };
    for (const auto &c : cases) EXPECT_EQ(probe(zq_probe_mpeg, c.bytes), c.mpeg) << c.what;
}

// libsndfile reads WAVE and FLAC behind ID3v2 tags too; the probe finds them
// there as it does.
TEST(HeadProbe, WaveAndFlacHeadsAtTheStartOrAfterTheTags)
{
    Bytes rifx = wave();
    rifx[3] = 'X';
    Bytes rf64 = wave();
    std::copy_n("RF64", 4, rf64.begin());
    Bytes riff_aiff = wave();
    std::copy_n("AIFF", 4, riff_aiff.begin() + 8);
    const Bytes w64 = join({text("riff"), Bytes(40, 0)});
    const struct {
        const char *what;
        Probe container;
        Bytes bytes;
        bool found;
    } cases[] = {
        {"RIFF WAVE", zq_probe_wave, wave(), true},
        {"RIFX WAVE", zq_probe_wave, rifx, true},
        {"RF64 WAVE", zq_probe_wave, rf64, true},
        {"Wave64", zq_probe_wave, w64, true},
        {"a tag, then RIFF WAVE", zq_probe_wave, join({id3(20), wave()}), true},
        {"RIFF without WAVE", zq_probe_wave, riff_aiff, false},
        {"FLAC as WAVE", zq_probe_wave, flac(), false},
        {"Ogg as WAVE", zq_probe_wave, ogg_page(), false},
        {"a tag, then Ogg, as WAVE", zq_probe_wave, join({id3(20), ogg_page()}), false},
        {"FLAC", zq_probe_flac, flac(), true},
        {"a tag, then FLAC", zq_probe_flac, join({id3(20), flac()}), true},
        {"Ogg FLAC as FLAC", zq_probe_flac,
         join({text("OggS"), Bytes(24, 0),
               text("\x7f"
                    "FLAC"),
               Bytes(40, 0)}),
         false},
        {"a tag, then Ogg, as FLAC", zq_probe_flac, join({id3(20), ogg_page()}), false},
        {"WAVE as FLAC", zq_probe_flac, wave(), false},
    };
    for (const auto &c : cases) EXPECT_EQ(probe(c.container, c.bytes), c.found) << c.what;
}

#if defined(__GLIBC__)
long long heap_in_use() { return static_cast<long long>(mallinfo2().uordblks); }
#endif

// libsndfile's Ogg Vorbis parser leaks on a stream cut after its first page.
// Neither behind an ID3 tag nor on its own may such a stream reach it
// through a module that does not read Ogg.
TEST(HeadProbe, OggStreamsAreRefusedWithoutBeingParsed)
{
    const Bytes vorbis = zqtest::read_file(zqtest::fixture_path("ogg/vorbis_22k_mono.ogg"));
    // The first page: 27 header bytes, a one-entry segment table and the
    // identification header.
    ASSERT_GT(vorbis.size(), 28u);
    ASSERT_EQ(vorbis[26], 1);
    const Bytes first_page(vorbis.begin(), vorbis.begin() + 28 + vorbis[27]);
    const zqtest::TempFile tagged(join({id3(10), first_page}));
    const zqtest::TempFile bare(first_page);
    const struct {
        const zq_format_module_t *module;
        zq_status_t refusal;
    } modules[] = {
        {&zq_wav_module, ZQ_STATUS_INVALID_ARGUMENT},
        {&zq_flac_module, ZQ_STATUS_INVALID_ARGUMENT},
        {&zq_mp3_module, ZQ_STATUS_IO_ERROR},
    };
    for (const auto &m : modules) {
        for (const std::string &path : {tagged.path(), bare.path()}) {
            SCOPED_TRACE(std::string(m.module->name) + (path == bare.path() ? ", bare" : ", tagged"));
#if defined(__GLIBC__)
            const long long before = heap_in_use();
#endif
            for (int i = 0; i < 50; ++i) {
                void *object = nullptr;
                EXPECT_EQ(m.module->open(path.c_str(), &object), m.refusal);
                m.module->destroy(object);
            }
#if defined(__GLIBC__)
            // The parser's leak was 5784 bytes an open.
            EXPECT_LT(heap_in_use() - before, 50 * 1000);
#endif
        }
    }
}

} // namespace
