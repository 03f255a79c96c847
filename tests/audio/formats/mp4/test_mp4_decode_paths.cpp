// MP4 and 3GP read once: the AAC length predicted at open from the first
// frame and the sample count, confirmed after the reads by finishing the
// stream as the counting pass would; the AMR-NB length counted from the frame
// headers either way. Against the counted decode on the fixtures, on files
// made in memory (HE-AAC, a stream that turns to SBR half-way, AMR-NB with
// DTX), on damaged copies of all of them and on the box-parser fuzz seeds.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "audio/formats/mp4/mp4_source.h"
#include "support/aac_streams.h"
#include "support/decode_paths.h"
#include "support/mp4_files.h"
#include "support/temp_file.h"

namespace {

using zqtest::Bytes;

struct ModuleRead {
    zq_status_t open = ZQ_STATUS_SUCCESS;
    zq_status_t read = ZQ_STATUS_SUCCESS;
    zq_status_t confirm = ZQ_STATUS_SUCCESS;
    int length = 0;
    std::vector<int16_t> samples;
};

// Opens the module one way, reads its whole length and confirms.
ModuleRead read_module(const std::string &path, bool stated)
{
    ModuleRead r;
    void *object = nullptr;
    r.open = stated ? zq_mp4_source_open_stated(path.c_str(), &object) : zq_mp4_source_open(path.c_str(), &object);
    if (r.open != ZQ_STATUS_SUCCESS) return r;
    r.length = zq_mp4_source_length(object);
    r.samples.resize(static_cast<size_t>(r.length));
    r.read = zq_mp4_source_read(object, r.length, r.samples.data());
    if (r.read == ZQ_STATUS_SUCCESS) r.confirm = zq_mp4_source_confirm(object);
    zq_mp4_source_destroy(object);
    return r;
}

// The files of the sweep: the MP4 fixtures and files made in memory.
struct NamedFile {
    std::string name;
    Bytes bytes;
};

Bytes amr_dtx_file()
{
    zqtest::Mp4FileSpec spec;
    zqtest::Mp4TrackSpec t;
    for (int i = 0; i < 32; ++i) {
        for (int ft : {7, 7, 8, 15, 15, 0, 4}) t.samples.push_back(zqtest::amr_frame(ft));
    }
    t.samples_per_chunk = 8; // 28 chunks
    spec.tracks = {t};
    return zqtest::make_mp4(spec);
}

// AAC-LC units at 22050 Hz, then HE-AAC units whose core runs at that rate:
// fdk-aac finds the SBR data half-way and doubles its frames from there.
Bytes aac_turning_to_sbr()
{
    const zqtest::Encoded lc = zqtest::encode_aac(2, 22050, 1, 4, 24000);
    const zqtest::Encoded he = zqtest::encode_aac(5, 44100, 1, 8, 32000);
    zqtest::Encoded mixed = lc;
    mixed.units.insert(mixed.units.end(), he.units.begin(), he.units.end());
    return zqtest::make_mp4(zqtest::aac_file(mixed, 22050, 1));
}

std::vector<NamedFile> sweep_files()
{
    std::vector<NamedFile> files;
    for (const char *fixture : {"mp4_aac_16k_mono.m4a", "mp4_aac_44k_stereo.mp4", "mp4_aac_48k_frag.mp4",
                                "mp4_amr_8k.3gp"}) {
        files.push_back({fixture, zqtest::read_file(zqtest::fixture_path(fixture))});
    }
    files.push_back({"HE-AAC", zqtest::make_mp4(zqtest::aac_file(zqtest::encode_aac(5, 44100, 2, 20, 48000), 44100, 2))});
    files.push_back({"AAC-LC 8 kHz stereo", zqtest::make_mp4(zqtest::aac_file(zqtest::encode_aac(2, 8000, 2, 20, 16000), 8000, 2))});
    files.push_back({"AAC turning to SBR", aac_turning_to_sbr()});
    files.push_back({"AMR-NB with DTX", amr_dtx_file()});
    return files;
}

TEST(Mp4StatedLength, ReadsOnceWhatTheCountedOpenReads)
{
    for (const NamedFile &f : sweep_files()) {
        if (f.name == "AAC turning to SBR") continue;
        SCOPED_TRACE(f.name);
        zqtest::TempFile file(f.bytes, ".mp4");
        const ModuleRead counted = read_module(file.path(), false);
        const ModuleRead stated = read_module(file.path(), true);
        ASSERT_EQ(counted.open, ZQ_STATUS_SUCCESS);
        ASSERT_EQ(counted.read, ZQ_STATUS_SUCCESS);
        EXPECT_GT(counted.length, 0);
        EXPECT_EQ(stated.open, ZQ_STATUS_SUCCESS);
        EXPECT_EQ(stated.length, counted.length);
        EXPECT_EQ(stated.read, ZQ_STATUS_SUCCESS);
        EXPECT_TRUE(stated.samples == counted.samples);
        EXPECT_EQ(stated.confirm, ZQ_STATUS_SUCCESS);
    }
}

TEST(Mp4StatedLength, FramesThatGrowAfterTheFirstFailTheConfirmation)
{
    zqtest::TempFile file(aac_turning_to_sbr(), ".mp4");
    const ModuleRead counted = read_module(file.path(), false);
    ASSERT_EQ(counted.open, ZQ_STATUS_SUCCESS);
    EXPECT_EQ(counted.length, 4 * 1024 + 8 * 2048 - 1024);
    const ModuleRead stated = read_module(file.path(), true);
    ASSERT_EQ(stated.open, ZQ_STATUS_SUCCESS);
    EXPECT_EQ(stated.length, 12 * 1024) << "predicted from the first frame";
    EXPECT_EQ(stated.read, ZQ_STATUS_SUCCESS);
    EXPECT_NE(stated.confirm, ZQ_STATUS_SUCCESS);
    zqtest::expect_same_decode(file.path());
}

TEST(Mp4StatedLength, ABrokenLastUnitFailsBothWays)
{
    // The last unit is broken: the counting pass fails on it, and reading
    // once must end in the same failure.
    zqtest::Encoded e = zqtest::encode_aac(5, 44100, 1, 10, 32000);
    e.units.back() = Bytes(e.units.back().size(), 0xFF);
    zqtest::TempFile file(zqtest::make_mp4(zqtest::aac_file(e, 44100, 1)), ".mp4");
    const ModuleRead counted = read_module(file.path(), false);
    const ModuleRead stated = read_module(file.path(), true);
    EXPECT_NE(counted.open, ZQ_STATUS_SUCCESS);
    EXPECT_TRUE(stated.open != ZQ_STATUS_SUCCESS || stated.read != ZQ_STATUS_SUCCESS ||
                stated.confirm != ZQ_STATUS_SUCCESS);
    zqtest::expect_same_decode(file.path());
}

// Cut at 48 lengths and one byte changed at 48 places (with three patterns),
// so that tables, configurations and frames all go wrong somewhere.
TEST(Mp4StatedLength, DamagedFilesDecodeAlikeBothWays)
{
    for (const NamedFile &f : sweep_files()) {
        SCOPED_TRACE(f.name);
        zqtest::TempFile whole(f.bytes, ".mp4");
        zqtest::expect_same_decode(whole.path());
        for (int step = 1; step < 48; ++step) {
            const size_t at = f.bytes.size() * static_cast<size_t>(step) / 48;
            SCOPED_TRACE(at);
            zqtest::TempFile cut(Bytes(f.bytes.begin(), f.bytes.begin() + static_cast<std::ptrdiff_t>(at)), ".mp4");
            zqtest::expect_same_decode(cut.path());
            for (uint8_t pattern : {0x01, 0x5A, 0xFF}) {
                Bytes changed = f.bytes;
                changed[at] ^= pattern;
                zqtest::TempFile file(changed, ".mp4");
                zqtest::expect_same_decode(file.path());
            }
        }
    }
}

// The whole-file seeds of the box-parser fuzz target (a selector byte, then
// the file).
TEST(Mp4StatedLength, BoxFuzzSeedsDecodeAlikeBothWays)
{
    namespace fs = std::filesystem;
    int seeds = 0;
    for (const auto &entry : fs::directory_iterator(std::string(ZQ_SOURCE_DIR) + "/fuzz/corpus/fuzz_mp4_boxes")) {
        const Bytes bytes = zqtest::read_file(entry.path().string());
        if (bytes.size() < 2 || (bytes[0] % 5 != 2 && bytes[0] % 5 != 4)) continue;
        zqtest::TempFile file(Bytes(bytes.begin() + 1, bytes.end()), ".mp4");
        zqtest::expect_same_decode(file.path());
        ++seeds;
    }
    EXPECT_GT(seeds, 0);
}

} // namespace
