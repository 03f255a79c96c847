/*
 * Generates synthetic two-speaker speech for benchmarks and writes it as WAV. two_speaker_call
 * lays a noise floor and then alternates turns between two voices. Each turn is a run of syllables
 * from syllable(), each a pulse train filtered by three formant resonators, sometimes opened with
 * filtered noise. Syllables are mixed into the output with saturation and panned in stereo. One
 * Random instance, threaded through every call, makes the whole signal depend only on the seed.
 */
#include "speech_synth.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace zqbench {
namespace {

constexpr double kPi = 3.14159265358979323846;

class Random {
public:
    // Mixing the seed into a fixed constant gives each seed its own sequence.
    explicit Random(uint32_t seed) : state_(0x9E3779B97F4A7C15ull ^ seed) {}
    uint64_t next()
    {
        // The state advances by a fixed increment, and the lines below scramble it into the
        // returned value.
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // next() shifted right by 11 keeps 53 bits, and dividing by 2^53 maps them to [0, 1).
    double unit() { return static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0); }
    double range(double lo, double hi) { return lo + (hi - lo) * unit(); }
    // True with probability p.
    bool chance(double p) { return unit() < p; }

private:
    uint64_t state_;
};

struct Voice {
    double pitch_hz;
    double formant_scale;
    double level; // RMS of a syllable, as a fraction of full scale
    double pan;   // 0 left .. 1 right
};

// A deep male-like voice and a higher, quieter voice on the other side.
constexpr Voice kVoices[2] = {{112.0, 1.00, 0.20, 0.30}, {208.0, 1.18, 0.13, 0.70}};

// F1, F2, F3 of five vowels (Hz).
constexpr double kVowels[5][3] = {
    {730, 1090, 2440}, {270, 2290, 3010}, {300, 870, 2240}, {530, 1840, 2480}, {570, 840, 2410}};

// Two-pole resonator at `hz` with bandwidth `bw` Hz.
struct Resonator {
    // a1 and a2 are the feedback coefficients and y1, y2 the last two outputs; the state carries
    // over from one step to the next within a syllable.
    double a1 = 0, a2 = 0, gain = 0, y1 = 0, y2 = 0;
    void tune(double hz, double bw, int32_t rate)
    {
        // Pole radius: bw = 70 at 16000 Hz gives r ≈ 0.986, and narrower bandwidths push r toward
        // 1.
        const double r = std::exp(-kPi * bw / rate);
        // The pole angle 2π·hz/rate places the resonance at hz.
        a1 = 2.0 * r * std::cos(2.0 * kPi * hz / rate);
        a2 = -r * r;
        // The input is scaled by 1 − r to keep values moderate; the final level is set afterwards
        // by RMS scaling in syllable().
        gain = 1.0 - r;
    }
    double step(double x)
    {
        // Two-pole recursion y = gain·x + a1·y[-1] + a2·y[-2].
        const double y = gain * x + a1 * y1 + a2 * y2;
        y2 = y1;
        y1 = y;
        return y;
    }
};

// One syllable of `voice` into `buf` (its size is the syllable's length),
// scaled to the voice's level under a smooth envelope.
void syllable(const Voice &voice, int32_t rate, Random &rng, std::vector<double> &buf)
{
    const size_t n = buf.size();
    // About one syllable in five is fricative.
    const bool fricative = rng.chance(0.2);
    const double *vowel = kVowels[rng.next() % 5];
    Resonator formants[3];
    for (int i = 0; i < 3; ++i)
        formants[i].tune(vowel[i] * voice.formant_scale * rng.range(0.93, 1.07), 70.0 + 40.0 * i, rate);
    Resonator hiss;
    // The hiss centre is capped at 0.4·rate so that it stays below half the rate; at 8000 Hz,
    // 4300·1.18 ≈ 5074 becomes 3200.
    hiss.tune(std::min(4300.0 * voice.formant_scale, 0.4 * rate), 1800.0, rate);
    const double pitch = voice.pitch_hz * rng.range(0.88, 1.12);
    // The pitch slides linearly by glide across the syllable, from a factor of 1 − glide/2 at the
    // start to 1 + glide/2 at the end.
    const double glide = rng.range(-0.15, 0.15);
    double phase = 0.0, energy = 0.0;
    for (size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / static_cast<double>(n);
        double v = 0.0;
        if (!fricative || t > 0.35) { // a fricative syllable opens with noise, then its vowel
            phase += pitch * (1.0 + glide * (t - 0.5)) / rate;
            // A small random jitter goes in with every sample, so the filters never see pure
            // silence between pulses.
            double pulse = rng.range(-0.02, 0.02);
            // A unit pulse fires each time the phase wraps, once per pitch period: about every 143
            // samples for 112 Hz at 16000 Hz.
            if (phase >= 1.0) {
                phase -= 1.0;
                pulse += 1.0;
            }
            v = formants[2].step(formants[1].step(formants[0].step(pulse)));
        }
        // Between t = 0.35 and 0.45, noise and voicing overlap, joining the two parts of a
        // fricative syllable.
        if (fricative && t < 0.45) v += 0.05 * hiss.step(rng.range(-1.0, 1.0));
        buf[i] = v;
        energy += v * v;
    }
    const double rms = std::sqrt(energy / static_cast<double>(n));
    // Scales the syllable so that its RMS becomes level·(0.7 to 1.3) of full scale; a silent
    // buffer (rms 0) gets scale 0 instead of a division by zero.
    const double scale = rms > 0.0 ? voice.level * rng.range(0.7, 1.3) * 32767.0 / rms : 0.0;
    // A half-sine window rises from 0 to 1 at mid-syllable and falls back, so syllable edges do
    // not click.
    for (size_t i = 0; i < n; ++i) buf[i] *= scale * std::sin(kPi * static_cast<double>(i) / static_cast<double>(n));
}

// Rounds, then clamps to the int16 range; the long literals match lrint's return type for
// std::clamp.
int16_t saturate(double v) { return static_cast<int16_t>(std::clamp(std::lrint(v), -32768l, 32767l)); }

} // namespace

std::vector<int16_t> two_speaker_call(double seconds, int32_t rate, int32_t channels, uint32_t seed)
{
    Random rng(seed);
    // Counted in frames per channel; out holds frames × channels interleaved samples.
    const auto frames = static_cast<size_t>(seconds * rate);
    std::vector<int16_t> out(frames * static_cast<size_t>(channels));
    // Noise floor uniform in −48 to 48; syllables are added on top of it.
    for (auto &s : out) s = static_cast<int16_t>(static_cast<int32_t>(rng.next() % 97) - 48); // noise floor

    std::vector<double> buf;
    size_t pos = 0;
    auto samples = [rate](double s) { return static_cast<size_t>(s * rate); };
    // who alternates between 0 and 1 with each turn until pos reaches the end.
    for (int who = 0; pos < frames; who ^= 1) {
        const Voice &voice = kVoices[who];
        // Each turn lasts 1 to 10 s, but it also stops at the end of the buffer.
        const size_t turn_end = pos + samples(rng.range(1.0, 10.0));
        while (pos < turn_end && pos < frames) {
            // A syllable lasts 0.12 to 0.32 s, cut short at the end of the buffer.
            buf.assign(std::min(samples(rng.range(0.12, 0.32)), frames - pos), 0.0);
            syllable(voice, rate, rng, buf);
            for (size_t i = 0; i < buf.size(); ++i) {
                int16_t *frame = &out[(pos + i) * static_cast<size_t>(channels)];
                if (channels == 1) {
                    frame[0] = saturate(frame[0] + buf[i]);
                } else {
                    // Pan splits a gain of 1.4 between the channels: the first voice (pan 0.3)
                    // gets 0.98 on the left and 0.42 on the right.
                    frame[0] = saturate(frame[0] + buf[i] * 1.4 * (1.0 - voice.pan));
                    frame[1] = saturate(frame[1] + buf[i] * 1.4 * voice.pan);
                }
            }
            // The gap after a syllable is usually 20 to 90 ms, and one time in ten it is 150 to
            // 350 ms.
            pos += buf.size() + samples(rng.chance(0.1) ? rng.range(0.15, 0.35) : rng.range(0.02, 0.09));
        }
        // The pause between turns can push pos past frames, which ends the outer loop.
        pos += samples(rng.chance(0.4) ? rng.range(0.3, 1.5) : rng.range(0.1, 0.25));
    }
    return out;
}

bool write_wav(const std::string &path, const std::vector<int16_t> &samples, int32_t rate, int32_t channels)
{
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    auto put32 = [f](uint32_t v) {
        const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
        std::fwrite(b, 1, 4, f);
    };
    // Two bytes per interleaved sample.
    const auto data = static_cast<uint32_t>(samples.size() * 2);
    std::fwrite("RIFF", 1, 4, f);
    // RIFF size = 4 ("WAVE") + 24 (fmt chunk) + 8 (data header) + data = 36 + data.
    put32(36 + data);
    std::fwrite("WAVEfmt ", 1, 8, f);
    put32(16);
    // In little-endian order, this word is the 16-bit format tag 1 (PCM) followed by the 16-bit
    // channel count.
    put32(1u | (static_cast<uint32_t>(channels) << 16));
    put32(static_cast<uint32_t>(rate));
    put32(static_cast<uint32_t>(rate * channels * 2));
    // Block align (channels × 2) in the low half and 16 bits per sample in the high half.
    put32(static_cast<uint32_t>(channels * 2) | (16u << 16));
    std::fwrite("data", 1, 4, f);
    put32(data);
    // Little-endian host assumed, as on every platform the benchmarks run.
    const bool ok = std::fwrite(samples.data(), 2, samples.size(), f) == samples.size();
    // The file is closed even after a short write; success needs both a full write and a clean
    // close, so a failed flush also returns false.
    return std::fclose(f) == 0 && ok;
}

} // namespace zqbench
