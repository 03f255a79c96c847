// Decoding speed of the FLAC, MP3 and WAV modules, read the way the audio
// source reads a file that is not at 16 kHz: blocks of 1024 mono samples.
//
//   bench_pcm_read FILE...   (module chosen by the extension .wav/.flac/.mp3)
//
// Without arguments it writes a 10-minute 44.1 kHz stereo 16-bit WAV to a
// temporary file and reads that. Prints times real time for each file.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "audio/formats/format_module.h"
#include "audio/formats/pcm/flac_source.h"
#include "audio/formats/pcm/mp3_source.h"
#include "audio/formats/pcm/wav_source.h"

namespace {

// The modules' own tables.
using Module = zq_format_module_t;

// The comparison is case-sensitive, so "x.WAV" does not match ".wav".
bool ends_with(const std::string &s, const char *suffix)
{
    const size_t n = std::strlen(suffix);
    return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

// Copies the chosen module's function table into *m. For any other extension it returns false and
// leaves *m as it was.
bool pick(const std::string &path, Module *m)
{
    if (ends_with(path, ".wav")) {
        *m = zq_wav_module;
    } else if (ends_with(path, ".flac")) {
        *m = zq_flac_module;
    } else if (ends_with(path, ".mp3")) {
        *m = zq_mp3_module;
    } else {
        return false;
    }
    return true;
}

// Writes the four bytes lowest first, as the WAV header needs, whatever the host's byte order.
void put32(FILE *f, uint32_t v)
{
    const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    std::fwrite(b, 1, 4, f);
}

// Writes a 44-byte PCM header and 600 s of noise, then returns the file's name. It returns an
// empty string when no temporary file can be made.
std::string write_long_wav()
{
    char name[] = "/tmp/zq_bench_XXXXXX.wav";
    // The suffix length 4 keeps ".wav" at the end of the name, so pick() chooses the WAV module.
    const int fd = mkstemps(name, 4);
    if (fd < 0) return "";
    FILE *f = fdopen(fd, "wb");
    // 44100 * 600 = 26,460,000 frames of 4 bytes each (2 channels, 2 bytes), so the data is
    // 105,840,000 bytes, which fits in 32 bits.
    const uint32_t frames = 44100u * 600u, data = frames * 4u;
    std::fwrite("RIFF", 1, 4, f);
    // The RIFF size counts everything after these first 8 bytes: 36 header bytes plus the data.
    put32(f, 36 + data);
    std::fwrite("WAVEfmt ", 1, 8, f);
    put32(f, 16);
    // Two 16-bit fields in one word: format 1 (PCM) in the low half and 2 channels in the high
    // half.
    put32(f, 1u | (2u << 16));
    put32(f, 44100);
    put32(f, 44100 * 4);
    // Block align 4 bytes per frame in the low half, 16 bits per sample in the high half.
    put32(f, 4u | (16u << 16));
    std::fwrite("data", 1, 4, f);
    put32(f, data);
    // 4410 stereo frames is 0.1 s. 26,460,000 / 4410 = 6000 blocks exactly, so the written data
    // matches the size in the header.
    std::vector<int16_t> block(2 * 4410);
    uint32_t state = 1;
    for (uint32_t done = 0; done < frames; done += 4410) {
        for (int16_t &s : block) {
            state = state * 1664525u + 1013904223u;
            s = int16_t(state >> 16);
        }
        std::fwrite(block.data(), 2, block.size(), f);
    }
    std::fclose(f);
    return name;
}

// Open and read are timed apart, but the real-time multiple uses their sum.
void bench(const std::string &path)
{
    Module m;
    if (!pick(path, &m)) {
        std::printf("%s: unknown extension\n", path.c_str());
        return;
    }
    const auto t0 = std::chrono::steady_clock::now();
    void *object = nullptr;
    if (m.open(path.c_str(), &object) != ZQ_STATUS_SUCCESS) {
        std::printf("%s: cannot open\n", path.c_str());
        // The module's destroy is called even when open failed.
        m.destroy(object);
        return;
    }
    const auto t1 = std::chrono::steady_clock::now();
    const int length = m.length(object);
    const int rate = m.sample_rate(object);
    static int16_t block[1024];
    int left = length;
    zq_status_t status = ZQ_STATUS_SUCCESS;
    // Reads in 1024-sample blocks, as the audio source does, and stops at the first failed read.
    while (left > 0 && status == ZQ_STATUS_SUCCESS) {
        const int k = left < 1024 ? left : 1024;
        status = m.read(object, k, block);
        left -= k;
    }
    const auto t2 = std::chrono::steady_clock::now();
    m.destroy(object);
    const double open_s = std::chrono::duration<double>(t1 - t0).count();
    const double read_s = std::chrono::duration<double>(t2 - t1).count();
    // For example, 26,460,000 samples at 44100 Hz give 600 s.
    const double audio_s = double(length) / rate;
    std::printf("%s: %.1f s of audio; open %.3f s, read %.3f s; %.0fx real time overall%s\n", path.c_str(),
                audio_s, open_s, read_s, audio_s / (open_s + read_s), status ? " (read failed)" : "");
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 1) {
        // With arguments each file is benchmarked, and the exit status is 0 whatever the results.
        for (int i = 1; i < argc; ++i) bench(argv[i]);
        return 0;
    }
    const std::string path = write_long_wav();
    if (path.empty()) return 1;
    bench(path);
    std::remove(path.c_str());
    return 0;
}
