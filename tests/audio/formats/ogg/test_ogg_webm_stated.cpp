// The Ogg Opus, Ogg Vorbis and WebM modules read a file once when they can
// state its length: the stated length of an ordinary file is confirmed after
// the reads and gives exactly the counted samples; every doubtful file (chains,
// positions that lie, damage anywhere) falls back to the counted decode and
// gives exactly what that gives.
#include <gtest/gtest.h>

#include <ogg/ogg.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "audio/formats/ogg/opus_source.h"
#include "audio/formats/ogg/vorbis_source.h"
#include "audio/formats/webm/webm_source.h"
#include "support/decode_paths.h"
#include "support/ogg_pages.h"
#include "support/temp_file.h"
#include "support/webm_writer.h"

namespace {

using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

// The modules' own tables.
using Module = zq_format_module_t;
const Module &kOpus = zq_opus_module;
const Module &kVorbis = zq_vorbis_module;
const Module &kWebm = zq_webm_module;

struct Pass {
    zq_status_t open = ZQ_STATUS_SUCCESS;
    zq_status_t read = ZQ_STATUS_SUCCESS;
    zq_status_t confirm = ZQ_STATUS_SUCCESS;
    std::vector<int16_t> samples;
};

// Opens the file one way or the other, reads the whole length in blocks as
// the audio source does, then confirms.
Pass run(const Module &m, const std::string &path, bool stated)
{
    Pass pass;
    void *object = nullptr;
    pass.open = (stated ? m.open_stated : m.open)(path.c_str(), &object);
    if (pass.open != ZQ_STATUS_SUCCESS) {
        EXPECT_EQ(object, nullptr);
        return pass;
    }
    pass.samples.resize(static_cast<size_t>(m.length(object)));
    for (size_t at = 0; at < pass.samples.size() && pass.read == ZQ_STATUS_SUCCESS; at += 1000) {
        const size_t n = std::min<size_t>(1000, pass.samples.size() - at);
        pass.read = m.read(object, static_cast<int>(n), pass.samples.data() + at);
    }
    if (pass.read == ZQ_STATUS_SUCCESS) pass.confirm = m.confirm(object);
    m.destroy(object);
    return pass;
}

std::string ogg(const std::string &name) { return zqtest::fixture_path("ogg/" + name); }
std::string webm(const std::string &name) { return zqtest::fixture_path("webm/" + name); }

TEST(StatedLengths, OrdinaryFilesAreReadOnceAndConfirmed)
{
    const struct {
        const Module &module;
        std::string path;
    } cases[] = {
        {kVorbis, ogg("vorbis_22k_mono.ogg")},   {kVorbis, ogg("vorbis_44k_stereo.ogg")},
        {kVorbis, ogg("vorbis_chain_a.ogg")},    {kVorbis, ogg("vorbis_chain_b.ogg")},
        {kVorbis, ogg("vorbis_chain_stereo.ogg")}, {kVorbis, ogg("vorbis_chain_44k.ogg")},
        {kOpus, ogg("opus_16k_mono.opus")},      {kOpus, ogg("opus_8k_mono.opus")},
        {kOpus, ogg("opus_48k_stereo.opus")},    {kOpus, ogg("opus_cut.opus")},
        {kOpus, ogg("opus_bad_crc.opus")},       {kWebm, webm("opus_48k_stereo.webm")},
        {kWebm, webm("opus_48k_mono.webm")},     {kWebm, webm("opus_16k_input_mono.webm")},
        {kWebm, webm("vorbis_44k_stereo.webm")}, {kWebm, webm("video_then_opus.webm")},
        {kWebm, webm("opus_cut_audio.webm")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        const Pass counted = run(c.module, c.path, false);
        const Pass stated = run(c.module, c.path, true);
        ASSERT_EQ(counted.open, ZQ_STATUS_SUCCESS);
        EXPECT_EQ(stated.open, ZQ_STATUS_SUCCESS);
        EXPECT_EQ(stated.read, ZQ_STATUS_SUCCESS);
        EXPECT_EQ(stated.confirm, ZQ_STATUS_SUCCESS);
        EXPECT_EQ(stated.samples.size(), counted.samples.size());
        EXPECT_TRUE(stated.samples == counted.samples);
    }
}

// The granule position of page `index` rewritten, checksum set again.
Bytes with_granule(Bytes file, size_t index, int64_t granule)
{
    const auto spans = zqtest::ogg_page_spans(file);
    uint8_t *page = file.data() + spans.at(index).offset;
    for (int i = 0; i < 8; ++i) page[6 + i] = static_cast<uint8_t>(static_cast<uint64_t>(granule) >> (8 * i));
    const long header = 27 + page[26];
    ogg_page view{page, header, page + header, static_cast<long>(spans[index].length) - header};
    ogg_page_checksum_set(&view);
    return file;
}

int64_t last_granule(const Bytes &file)
{
    const auto spans = zqtest::ogg_page_spans(file);
    const uint8_t *page = file.data() + spans.back().offset;
    uint64_t granule = 0;
    for (int i = 0; i < 8; ++i) granule |= static_cast<uint64_t>(page[6 + i]) << (8 * i);
    return static_cast<int64_t>(granule);
}

enum class Stated { refused, unconfirmed, exact };

// Files whose stated length cannot be taken on trust: the stated open refuses
// them, or the confirmation fails, or the stated length turns out to be the
// count after all (libvorbis trims the last block to the last granule
// position). The whole-file decode gives exactly the counted result either way.
TEST(StatedLengths, DoubtfulFilesFallBackToCounting)
{
    const Bytes mono = zqtest::read_file(ogg("vorbis_22k_mono.ogg"));
    const size_t last = zqtest::ogg_page_spans(mono).size() - 1;
    const int64_t end = last_granule(mono);
    const struct {
        const char *name;
        const Module &module;
        Bytes file;
        const char *suffix;
        Stated stated;
    } cases[] = {
        {"Vorbis chains", kVorbis,
         zqtest::concat({zqtest::read_file(ogg("vorbis_chain_a.ogg")), zqtest::read_file(ogg("vorbis_chain_b.ogg"))}),
         ".ogg", Stated::refused},
        {"Vorbis chain at another rate", kVorbis,
         zqtest::concat({mono, zqtest::read_file(ogg("vorbis_chain_44k.ogg"))}), ".ogg", Stated::refused},
        {"last granule short by one", kVorbis, with_granule(mono, last, end - 1), ".ogg", Stated::exact},
        {"last granule long by 200", kVorbis, with_granule(mono, last, end + 200), ".ogg", Stated::exact},
        {"last granule at half", kVorbis, with_granule(mono, last, end / 2), ".ogg", Stated::unconfirmed},
        {"next to last granule lowered", kVorbis, with_granule(mono, last - 1, end / 2), ".ogg",
         Stated::unconfirmed},
        {"last granule far beyond the blocks", kVorbis, with_granule(mono, last, int64_t{1} << 40), ".ogg",
         Stated::refused},
        {"last granule of zero", kVorbis, with_granule(mono, last, 0), ".ogg", Stated::refused},
        {"Opus chains", kOpus, zqtest::read_file(ogg("opus_chained.opus")), ".opus", Stated::refused},
        {"Vorbis cut short", kVorbis, zqtest::read_file(ogg("vorbis_cut.ogg")), ".ogg", Stated::exact},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const zqtest::TempFile file(c.file, c.suffix);
        const Pass stated = run(c.module, file.path(), true);
        const Pass counted = run(c.module, file.path(), false);
        switch (c.stated) {
        case Stated::refused: EXPECT_NE(stated.open, ZQ_STATUS_SUCCESS); break;
        case Stated::unconfirmed:
            EXPECT_EQ(stated.open, ZQ_STATUS_SUCCESS);
            EXPECT_NE(stated.confirm, ZQ_STATUS_SUCCESS);
            EXPECT_NE(stated.samples.size(), counted.samples.size());
            break;
        case Stated::exact:
            EXPECT_EQ(stated.confirm, ZQ_STATUS_SUCCESS);
            EXPECT_TRUE(stated.samples == counted.samples);
            break;
        }
        EXPECT_NE(stated.open, ZQ_STATUS_OUT_OF_MEMORY);
        zqtest::expect_same_decode(file.path());
    }
}

// A packet the decoder refuses in the file's last block, the same in Ogg and
// in WebM: the read that meets it fails, and so must the confirmation, however
// the rest counts (the audio source confirms after a read that came up short
// in its last block).
TEST(StatedLengths, APacketTheDecoderRefusesIsNeverConfirmed)
{
    const std::string in_ogg = ogg("opus_8k_empty_packet.opus");
    std::vector<zqtest::WebmBlock> blocks;
    for (const auto &packet : zqtest::ogg_read_packets(in_ogg)) {
        if (packet.bytes.size() < 4 || std::memcmp(packet.bytes.data(), "Opus", 4) != 0)
            blocks.push_back({1, {packet.bytes}});
    }
    const zqtest::TempFile in_webm(zqtest::webm_file({zqtest::WebmTrack{1, 2, "A_OPUS", {}, 8000, 1}}, blocks),
                                   ".webm");
    for (const auto &[module, path] : {std::pair(&kOpus, in_ogg), std::pair(&kWebm, in_webm.path())}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(run(*module, path, false).open, ZQ_STATUS_INVALID_STATE);
        void *object = nullptr;
        ASSERT_EQ(module->open_stated(path.c_str(), &object), ZQ_STATUS_SUCCESS);
        std::vector<int16_t> out(static_cast<size_t>(module->length(object)));
        EXPECT_EQ(module->read(object, static_cast<int>(out.size()), out.data()), ZQ_STATUS_IO_ERROR);
        EXPECT_NE(module->confirm(object), ZQ_STATUS_SUCCESS);
        module->destroy(object);
    }
}

std::vector<std::string> ogg_and_webm_files()
{
    std::vector<std::string> files;
    for (const char *dir : {"ogg", "webm"}) {
        for (const auto &entry : fs::directory_iterator(zqtest::fixture_path(dir))) {
            const std::string ext = entry.path().extension().string();
            if (ext == ".ogg" || ext == ".opus" || ext == ".oga" || ext == ".webm" || ext == ".mkv")
                files.push_back(entry.path().string());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

// Cut at many lengths, and single bytes changed at many places: in Ogg files
// each page's checksum is set again, so that the change reaches the codec
// instead of losing the page.
TEST(StatedLengths, DamagedFilesDecodeAlikeBothWays)
{
    for (const auto &path : ogg_and_webm_files()) {
        const Bytes bytes = zqtest::read_file(path);
        const std::string suffix = fs::path(path).extension().string();
        const bool paged = suffix != ".webm" && suffix != ".mkv";
        constexpr size_t kPoints = 24;
        for (size_t step = 1; step < kPoints; ++step) {
            const size_t at = bytes.size() * step / kPoints;
            SCOPED_TRACE(path + " at " + std::to_string(at));
            const zqtest::TempFile cut(Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(at)), suffix);
            zqtest::expect_same_decode(cut.path());

            Bytes changed = bytes;
            changed[at] ^= static_cast<uint8_t>(0x11 * step);
            if (paged) {
                for (const auto &span : zqtest::ogg_page_spans(changed)) {
                    uint8_t *page = changed.data() + span.offset;
                    const long header = 27 + page[26];
                    ogg_page view{page, header, page + header, static_cast<long>(span.length) - header};
                    ogg_page_checksum_set(&view);
                }
            }
            const zqtest::TempFile flipped(changed, suffix);
            zqtest::expect_same_decode(flipped.path());
        }
    }
}

TEST(StatedLengths, FuzzSeedsDecodeAlikeBothWays)
{
    for (const char *corpus : {"fuzz_ogg_sources", "fuzz_webm_source", "fuzz_process_file"}) {
        for (const auto &entry : fs::directory_iterator(std::string(ZQ_SOURCE_DIR) + "/fuzz/corpus/" + corpus)) {
            if (entry.is_regular_file()) zqtest::expect_same_decode(entry.path().string());
        }
    }
}

} // namespace
