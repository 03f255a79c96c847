// A whole file read once with the length it states must give exactly what the
// counted decode gives: samples, status, failure stage and warnings. Every
// audio fixture, damaged copies of them and the file-diarization fuzz seeds.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "common/log.h"
#include "support/capture_stdout.h"
#include "support/decode_paths.h"
#include "support/temp_file.h"

namespace {

namespace fs = std::filesystem;

// The match is exact and case-sensitive, so ".WAV" is not treated as a fixture.
bool is_audio_fixture(const fs::path &path)
{
    static const char *const kExtensions[] = {".wav", ".flac", ".mp3", ".ogg", ".oga", ".opus",
                                              ".webm", ".mkv", ".mp4", ".m4a", ".3gp"};
    const std::string extension = path.extension().string();
    return std::any_of(std::begin(kExtensions), std::end(kExtensions),
                       [&](const char *e) { return extension == e; });
}

// Walks the tree recursively and keeps only regular files. With audio_only false, every file is
// kept whatever its extension. The list is sorted so the test order does not depend on the
// filesystem's listing order.
std::vector<std::string> files_under(const fs::path &root, bool audio_only)
{
    std::vector<std::string> files;
    for (const auto &entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_regular_file() && (!audio_only || is_audio_fixture(entry.path())))
            files.push_back(entry.path().string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

TEST(DecodePaths, FixturesDecodeAlikeBothWays)
{
    const auto fixtures = files_under(ZQ_FIXTURE_DIR, true);
    // An empty list would otherwise pass with nothing checked.
    ASSERT_FALSE(fixtures.empty());
    for (const auto &path : fixtures) zqtest::expect_same_decode(path);
}

TEST(DecodePaths, FileDiarizationSeedsDecodeAlikeBothWays)
{
    // Every regular file under the seed corpus is decoded, with no extension filter.
    for (const auto &path : files_under(std::string(ZQ_SOURCE_DIR) + "/fuzz/corpus/fuzz_process_file", false))
        zqtest::expect_same_decode(path);
}

// Damaged copies: cut at a spread of lengths, and single bytes flipped at a
// spread of places, so that stated lengths go wrong in every way.
TEST(DecodePaths, DamagedFixturesDecodeAlikeBothWays)
{
    for (const auto &path : files_under(ZQ_FIXTURE_DIR, true)) {
        const std::vector<uint8_t> bytes = zqtest::read_file(path);
        const std::string extension = fs::path(path).extension().string();
        for (int step = 1; step < 8; ++step) {
            // Steps 1 to 7 give cuts at 1/8 to 7/8 of the file. For example, an 800-byte file is
            // cut at 100, 200, … 700 bytes.
            const size_t at = bytes.size() * static_cast<size_t>(step) / 8;
            // The original extension is kept, so the damaged copy goes down the same path as the
            // intact file.
            const zqtest::TempFile cut(
                std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(at)), extension);
            SCOPED_TRACE("cut at " + std::to_string(at));
            zqtest::expect_same_decode(cut.path());

            std::vector<uint8_t> flipped = bytes;
            // XOR with 0x5A changes four bits of the chosen byte.
            flipped[at] ^= 0x5A;
            const zqtest::TempFile changed(flipped, extension);
            SCOPED_TRACE("byte flipped at " + std::to_string(at));
            zqtest::expect_same_decode(changed.path());
        }
    }
}

// While hold is on, log text is kept back. hold_end(true) writes it once, in order;
// hold_end(false) discards it. Logging after the hold ends goes straight out.
TEST(LogHold, HeldTextIsWrittenOnceOrDropped)
{
    const std::string kept = zqtest::capture_stdout([] {
        zq_log_hold_begin();
        zq_log("first %d\n", 1);
        zq_log("second\n");
        zq_log_hold_end(true);
        zq_log("after\n");
    });
    EXPECT_EQ(kept, "first 1\nsecond\nafter\n");

    const std::string dropped = zqtest::capture_stdout([] {
        zq_log_hold_begin();
        zq_log("never\n");
        zq_log_hold_end(false);
        zq_log("after\n");
    });
    EXPECT_EQ(dropped, "after\n");
}

// Text logged while logging is disabled is dropped. It stays dropped even though logging is
// enabled again before hold_end(true).
TEST(LogHold, SwitchedOffLoggingDropsHeldText)
{
    const std::string text = zqtest::capture_stdout([] {
        zq_log_disable();
        zq_log_hold_begin();
        zq_log("hidden\n");
        zq_log_enable();
        zq_log_hold_end(true);
    });
    EXPECT_EQ(text, "");
}

} // namespace
