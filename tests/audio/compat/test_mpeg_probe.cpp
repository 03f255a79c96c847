// The MPEG probe in front of the MP3 decoder: which heads count as an MPEG
// audio stream, and that the bytes behind an ID3v2 tag reach no other
// container's parser.
#include <gtest/gtest.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <cstdio>
#include <string>
#include <vector>

#include "audio/compat/dr_libs/dr_mp3.h"
#include "audio/compat/dr_libs/mpeg_probe.h"
#include "common/alloc.h"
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

bool probe(const Bytes &bytes)
{
    const zqtest::TempFile file(bytes, ".mp3");
    FILE *f = std::fopen(file.path().c_str(), "rb");
    const bool found = zq_mpeg_probe(f, static_cast<int64_t>(bytes.size()));
    std::fclose(f);
    return found;
}

TEST(MpegProbe, FrameHeadersNeedSyncVersionLayerBitrateAndRate)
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

TEST(MpegProbe, AudioMustStartRightAfterTheTags)
{
    const Bytes ogg_page = join({text("OggS"), Bytes(24, 0), text("\x01vorbis"), Bytes(40, 0)});
    const Bytes wave = join({text("RIFF"), Bytes{0x24, 0, 0, 0}, text("WAVEfmt "), Bytes(40, 0)});
    const Bytes aiff = join({text("FORM"), Bytes{0, 0, 0, 0x24}, text("AIFFCOMM"), Bytes(40, 0)});
    const struct {
        const char *what;
        Bytes bytes;
        bool mpeg;
    } cases[] = {
        {"a frame at the start", frame(), true},
        {"a tag, then a frame", join({id3(20), frame()}), true},
        {"three tags, then a frame", join({id3(20, 4), id3(300, 2), id3(64), frame()}), true},
        {"a tag, then Ogg", join({id3(20), ogg_page}), false},
        {"a tag, then RIFF", join({id3(20), wave}), false},
        {"a tag, then AIFF", join({id3(20), aiff}), false},
        {"a tag, then FLAC", join({id3(20), text("fLaC"), Bytes(40, 0)}), false},
        {"a tag, padding, then a frame", join({id3(20), Bytes(1, 0), frame()}), false},
        {"a tag of version 5", join({id3(20, 5), frame()}), false},
        {"a tag of version 1", join({id3(20, 1), frame()}), false},
        {"a tag to the end of the file", id3(200), false},
        {"a tag, then 11 bytes", join({id3(20), frame(11)}), false},
        {"a tag, then 12 bytes", join({id3(20), frame(12)}), true},
        {"11 bytes", frame(11), false},
        {"a frame later in the file", join({Bytes(4, 0), frame()}), false},
        // The walk's oddities (mpeg_probe.h): after an empty tag it looks 2
        // bytes past the tag's end; a second tag over 50 kB ends at its
        // length from the start of the file.
        {"an empty tag, then a frame", join({id3(0), frame()}), false},
        {"an empty tag, 2 bytes, then a frame", join({id3(0), Bytes(2, 0), frame()}), true},
        {"a tag, a 60000-byte tag, then a frame", join({id3(100), id3(60000), frame()}), false},
        {"a 60000-byte first tag, then a frame", join({id3(60000), frame()}), true},
    };
    for (const auto &c : cases) EXPECT_EQ(probe(c.bytes), c.mpeg) << c.what;
}

#if defined(__GLIBC__)
long long heap_in_use() { return static_cast<long long>(mallinfo2().uordblks); }
#endif

// libsndfile's Ogg Vorbis parser leaks on a stream cut after its first page;
// behind an ID3 tag that stream must be refused before any parser sees it.
TEST(MpegProbe, AnOggStreamBehindATagIsRefusedWithoutBeingParsed)
{
    const Bytes vorbis = zqtest::read_file(zqtest::fixture_path("ogg/vorbis_22k_mono.ogg"));
    // The first page: 27 header bytes, a one-entry segment table and the
    // identification header.
    ASSERT_GT(vorbis.size(), 28u);
    ASSERT_EQ(vorbis[26], 1);
    const Bytes first_page(vorbis.begin(), vorbis.begin() + 28 + vorbis[27]);
    const zqtest::TempFile file(join({id3(10), first_page}), ".mp3");
    drmp3 *mp3 = zq_mem_new<drmp3>();
    ASSERT_NE(mp3, nullptr);
    EXPECT_FALSE(drmp3_init_file(mp3, file.path().c_str(), nullptr));
#if defined(__GLIBC__)
    const long long before = heap_in_use();
    for (int i = 0; i < 50; ++i) EXPECT_FALSE(drmp3_init_file(mp3, file.path().c_str(), nullptr));
    // The parser's leak was 5784 bytes an open.
    EXPECT_LT(heap_in_use() - before, 50 * 1000);
#endif
    zq_mem_free(mp3);
}

} // namespace
