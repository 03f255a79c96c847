// The whole feature chain, hop by hop, against a plain transcription of its
// arithmetic; its state from hop to hop; and every allocation failure.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "common/alloc.h"
#include "engine/features/cmvn.h"
#include "engine/features/feature_extractor.h"
#include "engine/features/feature_tables.h"
#include "engine/features/log10.h"
#include "engine/features/mel.h"
#include "engine/network/network.h"

namespace {

// Deterministic test signal: tones with a moving envelope, noise, clipped
// peaks and stretches of silence.
std::vector<int16_t> test_pcm(int32_t samples, uint32_t seed)
{
    std::vector<int16_t> pcm(samples);
    uint32_t state = seed;
    for (int32_t n = 0; n < samples; ++n) {
        // A linear congruential step that wraps modulo 2^32; its top 16 bits, divided by 32768 and
        // shifted by one, give noise in [-1, 1) that is scaled by 800 below.
        state = state * 1664525u + 1013904223u;
        // Time in seconds at 16000 samples per second, which drives the wobbling tone, the fixed
        // 1230 Hz tone and the 3 Hz envelope.
        const double t = n / 16000.0;
        const double envelope = 0.5 + 0.5 * std::sin(2.0 * 3.14159265 * 3.0 * t);
        double v = 6000.0 * envelope * std::sin(2.0 * 3.14159265 * (180.0 + 40.0 * std::sin(t * 5.0)) * t) +
                   2500.0 * std::sin(2.0 * 3.14159265 * 1230.0 * t) +
                   800.0 * (static_cast<double>(state >> 16) / 32768.0 - 1.0);
        // The fifth of every five blocks of 3000 samples is zeroed, for example samples 12000 to
        // 14999.
        if ((n / 3000) % 5 == 4) v = 0.0;             // silence
        // The fourth of every 17 blocks of 1000 samples, for example 3000 to 3999, is boosted
        // twentyfold so that it hits the clamp; a block that is also silent stays zero.
        if ((n / 1000) % 17 == 3) v *= 20.0;          // clipped bursts
        // Clamp into the int16_t range before the cast, since converting an out-of-range double to
        // an integer type is undefined.
        if (v > 32767.0) v = 32767.0;
        if (v < -32768.0) v = -32768.0;
        pcm[n] = static_cast<int16_t>(v);
    }
    return pcm;
}

// The chain written out step by step, straight from its definition: an
// interleaved complex work array, a doubling loop for the logarithm.
struct Reference {
    // Samples per hop; the frame is always 512 samples.
    int32_t hop;
    // Raw last input sample of the previous hop, used as the predecessor of the next hop's first
    // sample in pre-emphasis; 0 at the start and after reset.
    int16_t last_sample = 0;
    // The 512 - hop most recent pre-emphasised samples carried into the next frame; empty when hop
    // is 512 or more.
    std::vector<float> overlap;

    explicit Reference(int32_t hop_length) : hop(hop_length), overlap(hop_length < 512 ? 512 - hop_length : 0) {}

    // Packs the 512 real samples as 256 complex values (even sample real, odd imaginary), runs 8
    // radix-2 stages, then splits out 257 interleaved bins scaled by 2^-9; for a constant 0.25
    // frame w[0] = w[1] = 64, so spectrum[0] = 128/512 = 0.25.
    void fft(const float *f, float *spectrum) const
    {
        // S[j] is sin(2πj/512) for j up to 383, so S[m + 128] is the cosine at the same angle.
        const float *S = zq_fft_sine_table;
        float w[512];
        // Scatters complex value s to the even float offset bitrev[s]; for example value 1 lands
        // at offset 256.
        for (int s = 0; s < 256; ++s) {
            w[zq_fft_bitrev_table[s]] = f[2 * s];
            w[zq_fft_bitrev_table[s] + 1] = f[2 * s + 1];
        }
        // Stage s pairs elements h = 2^s apart in 128 >> s groups; stage 7 runs one group of 128
        // butterflies.
        for (int stage = 0; stage < 8; ++stage) {
            const int h = 1 << stage;
            for (int group = 0; group < (128 >> stage); ++group) {
                for (int k = 0; k < h; ++k) {
                    // m = k * 256 / h indexes an angle of πk/h on the 512-point circle; at stage 0
                    // it is always 0.
                    const int m = k * (256 >> stage);
                    const float sn = S[m], cs = S[m + 128];
                    float *a = w + 2 * (group * 2 * h + k);
                    float *b = w + 2 * (group * 2 * h + k + h);
                    // t is b turned by minus the twiddle angle; each sum keeps its grouping
                    // because float addition is not associative and the test above compares bits.
                    const float t_re = (b[1] * sn) + (b[0] * cs);
                    const float t_im = (b[1] * cs) - (b[0] * sn);
                    const float a_re = a[0], a_im = a[1];
                    a[0] = a_re + t_re;
                    a[1] = a_im + t_im;
                    b[0] = a_re - t_re;
                    b[1] = a_im - t_im;
                }
            }
        }
        // Bins 0 and 256 come from the sum and difference of the first element's real and
        // imaginary parts; a real frame has no imaginary part there.
        spectrum[0] = (w[0] + w[1]) * 0x1p-9f;
        spectrum[1] = 0.0f;
        spectrum[512] = (w[0] - w[1]) * 0x1p-9f;
        spectrum[513] = 0.0f;
        // Each bin k combines element k with its mirror 256 - k and the twiddle at angle 2πk/512
        // to separate the even- and odd-sample transforms.
        for (int k = 1; k < 256; ++k) {
            const float ar = w[2 * k], ai = w[2 * k + 1];
            const float br = w[2 * (256 - k)], bi = w[2 * (256 - k) + 1];
            const float sn = S[k], cs = S[k + 128];
            const float si = ai + bi, dr = br - ar, sr = br + ar, di = ai - bi;
            spectrum[2 * k] = ((sn * dr) + ((cs * si) + sr)) * 0x1p-9f;
            spectrum[2 * k + 1] = (((dr * cs) + di) - (si * sn)) * 0x1p-9f;
        }
    }

    // Normalises E into [2^61, 2^62) by one halving or d doublings, rounds to an index k in
    // 512..1024 and subtracts 308 per doubling; E = 3 takes 60 doublings to 1.5 * 2^61, k = 768,
    // and -436 - 18480 gives -18916.
    static int16_t log10_q10(int64_t E)
    {
        int32_t d = 0;
        // INT64_MAX and other values at or above 2^62 are halved once, and d = -1 adds 308 back.
        if (E >= (int64_t{1} << 62)) {
            E >>= 1;
            d = -1;
        }
        // E must be positive, because zero would never reach 2^61; hop_features maps E == 0 to
        // -32768 before calling.
        while (E < (int64_t{1} << 61)) {
            E *= 2;
            d += 1;
        }
        // Adding 2^51 rounds to the nearest 1/512 step; 2^62 - 1 rounds up to k = 1024, the last
        // of the 513 table entries.
        const int32_t k = static_cast<int32_t>((E + (int64_t{1} << 51)) >> 52);
        const int32_t r = zq_log10_table[k - 512] - 308 * d;
        return static_cast<int16_t>(r < -32768 ? -32768 : (r > 32767 ? 32767 : r));
    }

    // One hop: pre-emphasis, framing with the carried overlap, Hann window, FFT, power, 40 mel
    // bands, then a Q10 log for each, written to out[0..39].
    void hop_features(const int16_t *x, int16_t *out)
    {
        std::vector<float> y(hop);
        // The first sample's predecessor is the previous hop's raw last sample.
        y[0] = static_cast<float>(x[0]) - 0.97f * static_cast<float>(last_sample);
        for (int n = 1; n < hop; ++n) y[n] = static_cast<float>(x[n]) - 0.97f * static_cast<float>(x[n - 1]);
        last_sample = x[hop - 1];

        float f[512];
        // For hop 256, 256 samples are kept; for hop 1, 511; for hop 512, none.
        const int kept = 512 - hop;
        for (int n = 0; n < kept; ++n) f[n] = overlap[n];
        for (int n = 0; n < hop; ++n) f[kept + n] = y[n];
        // The new overlap is read from the frame before windowing, so it carries unwindowed
        // pre-emphasised samples; for hop 256 it is this hop's y.
        for (int n = 0; n < kept; ++n) overlap[n] = f[hop + n];
        // The table holds half of a symmetric 512-point window, applied to n and to its mirror 511
        // - n.
        for (int n = 0; n < 256; ++n) {
            f[n] = f[n] * zq_hann_table[n];
            f[511 - n] = f[511 - n] * zq_hann_table[n];
        }
        float spectrum[514];
        fft(f, spectrum);
        float P[257];
        for (int k = 0; k < 257; ++k) P[k] = spectrum[2 * k] * spectrum[2 * k] + spectrum[2 * k + 1] * spectrum[2 * k + 1];

        // Band i spans bins edges[i] to edges[i+2] and peaks at edges[i+1]; the weight g is added
        // after each bin, so the first bin gets 0 and the falling side starts from the summed g,
        // not from an exact 1.
        for (int i = 0; i < 40; ++i) {
            float m = 0.0f, g = 0.0f;
            for (int j = zq_mel_edges[i]; j < zq_mel_edges[i + 1]; ++j) {
                m = m + g * P[j];
                g = g + zq_mel_rise_slopes[i];
            }
            for (int j = zq_mel_edges[i + 1]; j < zq_mel_edges[i + 2]; ++j) {
                m = m + g * P[j];
                g = g - zq_mel_fall_slopes[i];
            }
            // The energy is scaled by 2^33 and truncated; anything below 2^-33 becomes 0, and
            // values at or above 2^63, infinity included, saturate to INT64_MAX.
            const float v = m * 0x1p33f;
            const int64_t E = v >= 0x1p63f ? INT64_MAX : static_cast<int64_t>(v);
            // -32768 marks a band with no energy.
            out[i] = E == 0 ? int16_t{-32768} : log10_q10(E);
        }
    }

    void reset()
    {
        last_sample = 0;
        std::fill(overlap.begin(), overlap.end(), 0.0f);
    }
};

// Creation is expected to succeed for every hop, including the out-of-frame ones that processing
// later refuses.
struct Extractor {
    zq_feature_extractor_t *fe = nullptr;
    explicit Extractor(int32_t hop) { EXPECT_EQ(zq_feature_extractor_create(hop, &fe), ZQ_STATUS_SUCCESS); }
    ~Extractor() { zq_feature_extractor_free(fe); }
};

TEST(FeatureExtractor, MatchesPlainTranscriptionBitForBit)
{
    // 256, two hops that do not divide 512, the full frame with no overlap, and the single-sample
    // extreme.
    for (const int32_t hop : {256, 100, 400, 512, 1}) {
        Extractor extractor(hop);
        Reference reference(hop);
        // Three seconds at 16000 samples/s, for example 187 hops of 256; hop 1 runs 700 hops to
        // keep the loop short.
        const int32_t hops = hop == 1 ? 700 : 16000 * 3 / hop;
        const auto pcm = test_pcm(hops * hop, 11u + hop);
        int mismatches = 0, audible = 0;
        for (int32_t h = 0; h < hops; ++h) {
            int16_t got[40], want[40];
            ASSERT_EQ(zq_feature_extractor_process(extractor.fe, pcm.data() + h * hop, got), ZQ_STATUS_SUCCESS);
            reference.hop_features(pcm.data() + h * hop, want);
            if (std::memcmp(got, want, sizeof got) != 0) ++mismatches;
            // Counts non-silent features so that a run of all-silent output cannot pass the
            // comparison unnoticed.
            for (int16_t v : got) audible += v > -32768;
            // Both are reset halfway, so a restart mid-stream is also compared.
            if (h == hops / 2) {
                zq_feature_extractor_reset(extractor.fe);
                reference.reset();
            }
        }
        EXPECT_EQ(mismatches, 0) << "hop " << hop;
        EXPECT_GT(audible, 0) << "hop " << hop;
        EXPECT_EQ(extractor.fe->last_sample, reference.last_sample);
        // With hop 512 there is no overlap to compare.
        if (hop < 512) {
            EXPECT_EQ(std::memcmp(extractor.fe->stft->overlap, reference.overlap.data(), reference.overlap.size() * 4),
                      0);
        }
    }
}

TEST(FeatureExtractor, SilenceAfterResetAndItsNormalisation)
{
    Extractor extractor(256);
    const auto pcm = test_pcm(256 * 4, 5);
    int16_t features[80];
    // Four hops of signal first, so the reset has non-zero state to clear.
    for (int h = 0; h < 4; ++h)
        ASSERT_EQ(zq_feature_extractor_process(extractor.fe, pcm.data() + 256 * h, features), ZQ_STATUS_SUCCESS);
    zq_feature_extractor_reset(extractor.fe);
    EXPECT_EQ(extractor.fe->last_sample, 0);
    for (int n = 0; n < 256; ++n) EXPECT_EQ(extractor.fe->stft->overlap[n], 0.0f);

    const int16_t zeros[256] = {};
    // With cleared state and zero input, every power bin is zero, so every band is -32768.
    ASSERT_EQ(zq_feature_extractor_process(extractor.fe, zeros, features), ZQ_STATUS_SUCCESS);
    ASSERT_EQ(zq_feature_extractor_process(extractor.fe, zeros, features + 40), ZQ_STATUS_SUCCESS);
    for (int16_t v : features) EXPECT_EQ(v, -32768);

    int16_t mean[40], scale[40];
    for (int i = 0; i < 40; ++i) {
        mean[i] = static_cast<int16_t>(-20000 + 1000 * i);
        // Means rise from -20000 in steps of 1000; the scales are positive for odd bands and
        // negative for even ones.
        scale[i] = static_cast<int16_t>(i % 2 ? 300 + 50 * i : -(300 + 50 * i));
    }
    // A network with only CMVN weights set, enough for zq_network_normalize over two rows.
    zq_cmvn_t cmvn{40, mean, scale};
    zq_network_weights_t weights{};
    weights.cmvn = &cmvn;
    zq_network_t network{};
    network.weights = &weights;
    zq_network_normalize(&network, features, 2);
    for (int r = 0; r < 2; ++r) {
        for (int i = 0; i < 40; ++i) {
            // (x - mean) * scale, shifted right by 10 and saturated; for band 0, (-32768 + 20000)
            // * -300 = 3830400, and >> 10 gives 3740.
            int32_t v = ((-32768 - mean[i]) * scale[i]) >> 10;
            v = v < -32768 ? -32768 : (v > 32767 ? 32767 : v);
            EXPECT_EQ(features[40 * r + i], v) << i;
        }
    }
}

// Two calls on one buffer, with the reset that ends each call, give the same
// features; without the reset the carried state changes the first hop.
TEST(FeatureExtractor, SameInputAfterResetGivesSameFeatures)
{
    Extractor extractor(256);
    const auto pcm = test_pcm(256 * 20, 9);
    // Processes the same 20 hops into a fresh vector, then resets the extractor only if asked.
    auto run = [&](bool reset_after) {
        std::vector<int16_t> features(20 * 40);
        for (int h = 0; h < 20; ++h)
            EXPECT_EQ(zq_feature_extractor_process(extractor.fe, pcm.data() + 256 * h, features.data() + 40 * h),
                      ZQ_STATUS_SUCCESS);
        if (reset_after) zq_feature_extractor_reset(extractor.fe);
        return features;
    };
    // first starts fresh and resets, so second also starts fresh and must match it; second leaves
    // its state behind, which reaches the first hop of third.
    const auto first = run(true);
    const auto second = run(false);
    const auto third = run(true);
    EXPECT_EQ(first, second);
    // Only the first hop is compared, since that is the frame that directly includes the carried
    // state.
    EXPECT_NE(std::vector<int16_t>(first.begin(), first.begin() + 40),
              std::vector<int16_t>(third.begin(), third.begin() + 40));
}

TEST(FeatureExtractor, HopAdvancesTheState)
{
    Extractor extractor(256);
    Reference reference(256);
    const auto pcm = test_pcm(512, 3);
    int16_t features[40], want[40];
    for (int h = 0; h < 2; ++h) {
        ASSERT_EQ(zq_feature_extractor_process(extractor.fe, pcm.data() + 256 * h, features), ZQ_STATUS_SUCCESS);
        reference.hop_features(pcm.data() + 256 * h, want);
    }
    // last_sample holds the raw final sample of the second hop.
    EXPECT_EQ(extractor.fe->last_sample, pcm[511]);
    // The overlap is the last hop's pre-emphasised samples, unwindowed.
    EXPECT_EQ(extractor.fe->stft->overlap[0], static_cast<float>(pcm[256]) - 0.97f * static_cast<float>(pcm[255]));
    // With hop 256 the overlap is exactly the second hop's pre-emphasised samples.
    EXPECT_EQ(extractor.fe->stft->overlap[255], static_cast<float>(pcm[511]) - 0.97f * static_cast<float>(pcm[510]));
    EXPECT_EQ(std::memcmp(extractor.fe->stft->overlap, reference.overlap.data(), 256 * sizeof(float)), 0);
}

// Allocation n of one hop fails: the status, what has moved, and no output.
// The allocations are, in order: pre-emphasised samples, power, frame,
// spectrum, FFT work array.
TEST(FeatureExtractor, EveryAllocationFailure)
{
    // Which allocation fails, the expected status, and whether last_sample and the overlap have
    // moved.
    const struct {
        int64_t fail_at;
        zq_status_t status;
        bool sample_advanced;
        bool overlap_advanced;
    } cases[] = {
        {1, ZQ_STATUS_OUT_OF_MEMORY, false, false}, {2, ZQ_STATUS_OUT_OF_MEMORY, true, false},
        {3, ZQ_STATUS_OUT_OF_MEMORY, true, false},  {4, ZQ_STATUS_OUT_OF_MEMORY, true, false},
        {5, ZQ_STATUS_OUT_OF_MEMORY, true, true},   {6, ZQ_STATUS_SUCCESS, true, true},
    };
    const auto pcm = test_pcm(512, 21);
    for (const auto &c : cases) {
        // The same expectations must hold for both modes of zq_mem_fail_at.
        for (const bool only_once : {false, true}) {
            Extractor extractor(256);
            int16_t features[40];
            // One clean hop primes the state, so last_sample is pcm[255] before the hop under
            // test.
            ASSERT_EQ(zq_feature_extractor_process(extractor.fe, pcm.data(), features), ZQ_STATUS_SUCCESS);
            const std::vector<float> overlap_before(extractor.fe->stft->overlap, extractor.fe->stft->overlap + 256);

            // Marks the output so that any write on a failed hop shows up.
            for (int16_t &v : features) v = 999;
            zq_mem_fail_at(c.fail_at, only_once);
            const zq_status_t status = zq_feature_extractor_process(extractor.fe, pcm.data() + 256, features);
            // Read before injection is switched off; a successful hop makes exactly the five
            // allocations listed above.
            const int64_t allocations = zq_mem_count();
            zq_mem_fail_at(0);

            EXPECT_EQ(status, c.status) << c.fail_at;
            EXPECT_EQ(extractor.fe->last_sample, c.sample_advanced ? pcm[511] : pcm[255]) << c.fail_at;
            const bool overlap_same =
                std::memcmp(extractor.fe->stft->overlap, overlap_before.data(), 256 * sizeof(float)) == 0;
            // Cases 1 to 4 fail before the overlap moves; case 5 fails in the FFT after it has
            // moved.
            EXPECT_EQ(overlap_same, !c.overlap_advanced) << c.fail_at;
            if (status != ZQ_STATUS_SUCCESS) {
                for (int16_t v : features) EXPECT_EQ(v, 999) << c.fail_at;
            } else {
                EXPECT_EQ(allocations, 5);
            }
        }
    }
}

TEST(FeatureExtractor, StftAllocationFailures)
{
    zq_stft_t *stft = nullptr;
    ASSERT_EQ(zq_stft_create(256, &stft), ZQ_STATUS_SUCCESS);
    // n - 100 is non-zero at index 5 (-95), so a moved overlap is told apart from the zeros left
    // by reset.
    std::vector<float> samples(256);
    for (int n = 0; n < 256; ++n) samples[n] = static_cast<float>(n - 100);
    // The three allocations of one power-spectrum call: frame, spectrum and FFT work array.
    for (int64_t fail_at = 1; fail_at <= 3; ++fail_at) {
        zq_stft_reset(stft);
        // Filled with 7 so that any write on failure shows up.
        std::vector<float> power(257, 7.0f);
        zq_mem_fail_at(fail_at);
        EXPECT_EQ(zq_stft_power_spectrum(stft, samples.data(), power.data()), ZQ_STATUS_OUT_OF_MEMORY);
        zq_mem_fail_at(0);
        for (float v : power) EXPECT_EQ(v, 7.0f);
        // Frame or spectrum buffer missing: overlap untouched; FFT failing: advanced.
        EXPECT_EQ(stft->overlap[5], fail_at == 3 ? samples[5] : 0.0f) << fail_at;
    }
    zq_stft_free(stft);
}

TEST(FeatureExtractor, HopLengthOutsideTheFrameIsRefused)
{
    // Hop 0 and hops larger than the 512-sample frame are refused, leaving last_sample and the
    // output untouched.
    for (const int32_t hop : {0, 513, 1024}) {
        Extractor extractor(hop);
        std::vector<int16_t> pcm(1024, 1000);
        int16_t features[40] = {};
        EXPECT_EQ(zq_feature_extractor_process(extractor.fe, pcm.data(), features), ZQ_STATUS_INVALID_ARGUMENT);
        EXPECT_EQ(extractor.fe->last_sample, 0);
        for (int16_t v : features) EXPECT_EQ(v, 0);
    }
}

} // namespace
