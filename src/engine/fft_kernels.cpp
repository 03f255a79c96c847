/*
 * Runs the eight radix-2 butterfly stages of a 256-point complex FFT over separate real and
 * imaginary arrays whose input is already in bit-reversed order. Stage s pairs slots k and k + 2^s
 * in groups of 2^(s+1), taking the twiddle's sine from the table at k * (256 >> s) and its cosine
 * a quarter period further on. One butterfly template serves both the scalar and the four-lane
 * path, so both round identically. The stages must run in increasing order, each working in place
 * on the previous one's output.
 */
#include "engine/fft_kernels.h"

#include <cstring>

#include "engine/feature_tables.h"

namespace {

constexpr int kPoints = 256;
constexpr int kStages = 8;
constexpr int kCosineOffset = 128; // cos(2*pi*j/512) = S[j + 128]

// a := a + b*e^(-i*theta), b := a - b*e^(-i*theta), with sn = sin(theta),
// cs = cos(theta). V is float or a vector of floats; every operation is
// element-wise, so the order of rounding is the same for both.
template <typename V>
inline void butterfly(V &a_re, V &a_im, V &b_re, V &b_im, V sn, V cs)
{
    // t = b * e^(-i*theta) = (b_re*cs + b_im*sn) + i(b_im*cs - b_re*sn); this order of operations
    // is what the scalar and vector paths share.
    const V t_re = (b_im * sn) + (b_re * cs);
    const V t_im = (b_im * cs) - (b_re * sn);
    // The old values of a are kept because a_re and a_im are overwritten before b is computed from
    // them.
    const V old_re = a_re;
    const V old_im = a_im;
    a_re = old_re + t_re;
    a_im = old_im + t_im;
    b_re = old_re - t_re;
    b_im = old_im - t_im;
}

void stage_scalar(float *re, float *im, int stage)
{
    const int half = 1 << stage;
    // Stage 3 gives half 8 and step 32, so k = 5 reads sn = S[160] and cs = S[288], theta =
    // 2*pi*5/16.
    const int twiddle_step = kPoints >> stage;
    for (int k = 0; k < half; ++k) {
        const float sn = zq_fft_sine_table[k * twiddle_step];
        const float cs = zq_fft_sine_table[k * twiddle_step + kCosineOffset];
        for (int group = 0; group < kPoints; group += 2 * half) {
            const int a = group + k;
            const int b = a + half;
            butterfly(re[a], im[a], re[b], im[b], sn, cs);
        }
    }
}

#if defined(__GNUC__) || defined(__clang__)
typedef float v4f __attribute__((vector_size(16)));

// memcpy reads four floats from any address, without alignment or aliasing requirements.
inline v4f load4(const float *p)
{
    v4f v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void store4(float *p, v4f v) { std::memcpy(p, &v, sizeof v); }

// Stages with at least four butterflies per group: four consecutive k at once.
void stage_vector(float *re, float *im, int stage)
{
    const int half = 1 << stage;
    const int twiddle_step = kPoints >> stage;
    const float *S = zq_fft_sine_table;
    // From stage 2 on, half is a multiple of 4, so lanes k..k+3 stay in the group's first half and
    // never reach the b slots.
    for (int k = 0; k < half; k += 4) {
        const int m = k * twiddle_step;
        // Lane j holds the twiddle of k + j, so the indices are spaced by twiddle_step.
        const v4f sn = {S[m], S[m + twiddle_step], S[m + 2 * twiddle_step], S[m + 3 * twiddle_step]};
        const v4f cs = {S[m + kCosineOffset], S[m + twiddle_step + kCosineOffset],
                        S[m + 2 * twiddle_step + kCosineOffset], S[m + 3 * twiddle_step + kCosineOffset]};
        for (int group = 0; group < kPoints; group += 2 * half) {
            const int a = group + k;
            const int b = a + half;
            v4f a_re = load4(re + a), a_im = load4(im + a);
            v4f b_re = load4(re + b), b_im = load4(im + b);
            butterfly(a_re, a_im, b_re, b_im, sn, cs);
            store4(re + a, a_re);
            store4(im + a, a_im);
            store4(re + b, b_re);
            store4(im + b, b_im);
        }
    }
}
#define ZQ_FFT_HAVE_VECTOR 1
#endif

} // namespace

void zq_fft_stages_scalar(float *re, float *im)
{
    for (int stage = 0; stage < kStages; ++stage) stage_scalar(re, im, stage);
}

void zq_fft_stages(float *re, float *im)
{
#ifdef ZQ_FFT_HAVE_VECTOR
    // Stages 0 and 1 have only one and two butterflies per group, too few to fill four lanes.
    stage_scalar(re, im, 0);
    stage_scalar(re, im, 1);
    for (int stage = 2; stage < kStages; ++stage) stage_vector(re, im, stage);
#else
    zq_fft_stages_scalar(re, im);
#endif
}
