// Synthetic two-speaker conversations for the benchmarks: alternating turns
// of two source-filter "voices" (a pulse train at the speaker's pitch through
// three vowel formants, with some noisy fricative syllables), separated by
// pauses over a faint noise floor. Deterministic for a given seed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zqbench {

// `seconds` of audio at `rate` Hz with 1 or 2 channels (interleaved int16).
// In stereo the two speakers sit at different places between the channels.
std::vector<int16_t> two_speaker_call(double seconds, int32_t rate, int32_t channels, uint32_t seed);

// Writes interleaved int16 samples as a canonical 16-bit PCM WAV file.
bool write_wav(const std::string &path, const std::vector<int16_t> &samples, int32_t rate, int32_t channels);

} // namespace zqbench
