#include "engine/features/fft_kernels.h"

#include <cstring>

#include "common/cpu.h"
#include "engine/features/feature_tables.h"

namespace {

constexpr int kPoints = 256;
constexpr int kStages = 8;
constexpr int kCosineOffset = 128; // cos(2*pi*j/512) = S[j + 128]
constexpr float kOutputScale = 0x1p-9f;

#include "engine/features/feature_ops.h"

void stage_scalar(float *re, float *im, int stage)
{
    const int half = 1 << stage;
    const int twiddle_step = kPoints >> stage;
    for (int k = 0; k < half; ++k) {
        const float sn = zq_fft_sine_table[k * twiddle_step];
        const float cs = zq_fft_sine_table[k * twiddle_step + kCosineOffset];
        for (int group = 0; group < kPoints; group += 2 * half) {
            const int a = group + k;
            const int b = a + half;
            zq_butterfly(re[a], im[a], re[b], im[b], sn, cs);
        }
    }
}

// Bins 0 and 256 take the real and imaginary sums of Z[0]; their imaginary
// parts are exactly 0.
void split_ends(const float *re, const float *im, float *spectrum)
{
    spectrum[0] = (re[0] + im[0]) * kOutputScale;
    spectrum[1] = 0.0f;
    spectrum[2 * kPoints] = (re[0] - im[0]) * kOutputScale;
    spectrum[2 * kPoints + 1] = 0.0f;
}

void split_bins_scalar(const float *re, const float *im, float *spectrum, int first)
{
    for (int k = first; k < kPoints; ++k) {
        zq_split_bin(re[k], im[k], re[kPoints - k], im[kPoints - k], zq_fft_sine_table[k],
                  zq_fft_sine_table[k + kCosineOffset], kOutputScale, spectrum[2 * k], spectrum[2 * k + 1]);
    }
}

#if defined(__GNUC__) || defined(__clang__)
#if defined(__has_builtin)
#if __has_builtin(__builtin_shufflevector)
#define ZQ_FFT_HAVE_VECTOR 1
#endif
#endif
#endif

#ifdef ZQ_FFT_HAVE_VECTOR
typedef float v4f __attribute__((vector_size(16)));

inline v4f load4(const float *p)
{
    v4f v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void store4(float *p, v4f v) { std::memcpy(p, &v, sizeof v); }

inline v4f splat(float x) { return v4f{x, x, x, x}; }

// Stages 0 and 1 over blocks of eight slots: the lanes are regrouped so that
// each vector butterfly pairs the same slots, with the same twiddles, as the
// scalar stages do.
void first_two_stages_vector(float *re, float *im)
{
    const float *S = zq_fft_sine_table;
    const float sn0 = S[0], cs0 = S[kCosineOffset];         // k = 0 (stages 0 and 1)
    const float sn1 = S[128], cs1 = S[128 + kCosineOffset]; // k = 1 (stage 1)
    const v4f sn_first = splat(sn0), cs_first = splat(cs0);
    const v4f sn_second = {sn0, sn1, sn0, sn1}, cs_second = {cs0, cs1, cs0, cs1};
    for (int block = 0; block < kPoints; block += 8) {
        const v4f re_lo = load4(re + block), re_hi = load4(re + block + 4);
        const v4f im_lo = load4(im + block), im_hi = load4(im + block + 4);
        // Stage 0: slots (0,1), (2,3), (4,5), (6,7).
        v4f a_re = __builtin_shufflevector(re_lo, re_hi, 0, 2, 4, 6);
        v4f b_re = __builtin_shufflevector(re_lo, re_hi, 1, 3, 5, 7);
        v4f a_im = __builtin_shufflevector(im_lo, im_hi, 0, 2, 4, 6);
        v4f b_im = __builtin_shufflevector(im_lo, im_hi, 1, 3, 5, 7);
        zq_butterfly(a_re, a_im, b_re, b_im, sn_first, cs_first);
        // Stage 1: slots (0,2), (1,3), (4,6), (5,7); a holds slots 0,2,4,6 and b 1,3,5,7.
        v4f c_re = __builtin_shufflevector(a_re, b_re, 0, 4, 2, 6);
        v4f d_re = __builtin_shufflevector(a_re, b_re, 1, 5, 3, 7);
        v4f c_im = __builtin_shufflevector(a_im, b_im, 0, 4, 2, 6);
        v4f d_im = __builtin_shufflevector(a_im, b_im, 1, 5, 3, 7);
        zq_butterfly(c_re, c_im, d_re, d_im, sn_second, cs_second);
        // c holds slots 0,1,4,5 and d slots 2,3,6,7.
        store4(re + block, __builtin_shufflevector(c_re, d_re, 0, 1, 4, 5));
        store4(re + block + 4, __builtin_shufflevector(c_re, d_re, 2, 3, 6, 7));
        store4(im + block, __builtin_shufflevector(c_im, d_im, 0, 1, 4, 5));
        store4(im + block + 4, __builtin_shufflevector(c_im, d_im, 2, 3, 6, 7));
    }
}

// Stages with at least four butterflies per group: four consecutive k at once.
void stage_vector(float *re, float *im, int stage)
{
    const int half = 1 << stage;
    const int twiddle_step = kPoints >> stage;
    const float *S = zq_fft_sine_table;
    for (int k = 0; k < half; k += 4) {
        const int m = k * twiddle_step;
        const v4f sn = {S[m], S[m + twiddle_step], S[m + 2 * twiddle_step], S[m + 3 * twiddle_step]};
        const v4f cs = {S[m + kCosineOffset], S[m + twiddle_step + kCosineOffset],
                        S[m + 2 * twiddle_step + kCosineOffset], S[m + 3 * twiddle_step + kCosineOffset]};
        for (int group = 0; group < kPoints; group += 2 * half) {
            const int a = group + k;
            const int b = a + half;
            v4f a_re = load4(re + a), a_im = load4(im + a);
            v4f b_re = load4(re + b), b_im = load4(im + b);
            zq_butterfly(a_re, a_im, b_re, b_im, sn, cs);
            store4(re + a, a_re);
            store4(im + a, a_im);
            store4(re + b, b_re);
            store4(im + b, b_im);
        }
    }
}

// Bins 1..252 four at a time (Z[256 - k] read backwards), the last three
// with the scalar code.
void split_vector(const float *re, const float *im, float *spectrum)
{
    const v4f scale = splat(kOutputScale);
    int k = 1;
    for (; k + 3 < kPoints; k += 4) {
        const v4f ar = load4(re + k), ai = load4(im + k);
        const v4f br_up = load4(re + kPoints - k - 3), bi_up = load4(im + kPoints - k - 3);
        const v4f br = __builtin_shufflevector(br_up, br_up, 3, 2, 1, 0);
        const v4f bi = __builtin_shufflevector(bi_up, bi_up, 3, 2, 1, 0);
        const v4f sn = load4(zq_fft_sine_table + k), cs = load4(zq_fft_sine_table + k + kCosineOffset);
        v4f out_re, out_im;
        zq_split_bin(ar, ai, br, bi, sn, cs, scale, out_re, out_im);
        store4(spectrum + 2 * k, __builtin_shufflevector(out_re, out_im, 0, 4, 1, 5));
        store4(spectrum + 2 * k + 4, __builtin_shufflevector(out_re, out_im, 2, 6, 3, 7));
    }
    split_bins_scalar(re, im, spectrum, k);
}
#endif

// The vector code runs at the SSE2 level and above of the library's dispatch
// level (it is plain SSE2 on x86-64); the scalar code below it, so a test
// that forces the generic level runs the scalar FFT.
bool use_vector()
{
#if !defined(ZQ_FFT_HAVE_VECTOR)
    return false;
#elif defined(__x86_64__) || defined(__i386__)
    return zq_cpu_level() >= ZQ_CPU_SSE2;
#else
    return true;
#endif
}

} // namespace

void zq_fft_stages_scalar(float *re, float *im)
{
    for (int stage = 0; stage < kStages; ++stage) stage_scalar(re, im, stage);
}

void zq_fft_stages(float *re, float *im)
{
#ifdef ZQ_FFT_HAVE_VECTOR
    if (use_vector()) {
        first_two_stages_vector(re, im);
        for (int stage = 2; stage < kStages; ++stage) stage_vector(re, im, stage);
        return;
    }
#endif
    zq_fft_stages_scalar(re, im);
}

void zq_fft_split_scalar(const float *re, const float *im, float *spectrum)
{
    split_ends(re, im, spectrum);
    split_bins_scalar(re, im, spectrum, 1);
}

void zq_fft_split(const float *re, const float *im, float *spectrum)
{
#ifdef ZQ_FFT_HAVE_VECTOR
    if (use_vector()) {
        split_ends(re, im, spectrum);
        split_vector(re, im, spectrum);
        return;
    }
#endif
    zq_fft_split_scalar(re, im, spectrum);
}
