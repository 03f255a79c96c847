// The reads of both Ogg modules fail with their decoder's or their page
// reader's status: the file is rewritten under an open module, so the reads
// meet the damage that the open never saw.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "audio/formats/ogg/opus_source.h"
#include "audio/formats/ogg/vorbis_source.h"
#include "support/ogg_pages.h"
#include "support/opened_module.h"
#include "support/temp_file.h"

namespace {

using zqtest::OpenedModule;
using zqtest::TempFile;
using Bytes = std::vector<uint8_t>;

// Rewrites the file under an open module: the reads see the new bytes.
void rewrite(const std::string &path, const Bytes &bytes)
{
    FILE *file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
    std::fclose(file);
}

Bytes with_body_bytes(Bytes bytes, int page, std::initializer_list<std::pair<int, uint8_t>> changes)
{
    for (const auto &[index, value] : changes) zqtest::ogg_set_body_byte(bytes, page, index, value);
    return bytes;
}

Bytes with_serial(Bytes bytes, int page, uint32_t serial)
{
    zqtest::ogg_set_page_serial(bytes, page, serial);
    return bytes;
}

Bytes cut(const Bytes &bytes, size_t size) { return Bytes(bytes.begin(), bytes.begin() + static_cast<long>(size)); }

TEST(OggModules, ReadsFailWithTheDecoderOrReaderStatus)
{
    const Bytes opus = zqtest::read_file(zqtest::fixture_path("ogg/opus_16k_mono.opus"));
    const Bytes vorbis = zqtest::read_file(zqtest::fixture_path("ogg/vorbis_22k_mono.ogg"));
    const struct {
        const char *name;
        const zq_format_module_t &module;
        const Bytes &original;
        Bytes bytes;
        zq_status_t status;
    } cases[] = {
        // The first audio packet becomes code 3 with no frames.
        {"a packet libopus refuses", zq_opus_module, opus, with_body_bytes(opus, 2, {{0, 0x4B}, {1, 0x00}}),
         ZQ_STATUS_IO_ERROR},
        {"Opus: a page the reader refuses", zq_opus_module, opus, with_serial(opus, 4, 99), ZQ_STATUS_INVALID_STATE},
        {"Opus: the file ends early", zq_opus_module, opus, cut(opus, 1500), ZQ_STATUS_IO_ERROR},
        // A packet of page 3 turns into a header type.
        {"a packet libvorbis refuses", zq_vorbis_module, vorbis, with_body_bytes(vorbis, 3, {{0, 0x01}}),
         ZQ_STATUS_INVALID_STATE},
        {"Vorbis: a page the reader refuses", zq_vorbis_module, vorbis, with_serial(vorbis, 4, 99),
         ZQ_STATUS_INVALID_STATE},
        {"Vorbis: the file ends early", zq_vorbis_module, vorbis, cut(vorbis, 4500), ZQ_STATUS_IO_ERROR},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempFile file(c.original);
        OpenedModule source(c.module, file.path());
        ASSERT_EQ(source.status(), ZQ_STATUS_SUCCESS);
        rewrite(file.path(), c.bytes);
        source.read(source.length(), c.status);
    }
}

} // namespace
