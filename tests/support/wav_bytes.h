// Builds WAVE files in memory for tests that need exact sample values or a
// deliberately wrong header.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zqtest {

struct WavSpec {
    uint16_t format_tag = 1; // 1 integer PCM, 3 IEEE float
    uint16_t channels = 1;
    uint32_t sample_rate = 16000;
    uint16_t bits = 16;
};

// A canonical 44-byte header followed by `data`. The data chunk announces
// data.size() bytes unless `declared_data_size` is given.
std::vector<uint8_t> make_wav(const WavSpec &spec, const std::vector<uint8_t> &data,
                              int64_t declared_data_size = -1);

std::vector<uint8_t> pcm16_bytes(const std::vector<int16_t> &samples);
std::vector<uint8_t> float32_bytes(const std::vector<float> &samples);
std::vector<uint8_t> float64_bytes(const std::vector<double> &samples);

// The bytes of the first data chunk of a RIFF WAVE file (as far as the file
// holds them); empty when it has none.
std::vector<uint8_t> read_wav_data(const std::string &path);

// The samples of the first data chunk of a 16-bit PCM WAVE file; empty when
// the file has none.
std::vector<int16_t> read_wav_pcm16(const std::string &path);

} // namespace zqtest
