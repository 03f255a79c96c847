// Mel band energies of several frames side by side, one frame per vector
// lane: the window, the 256-point complex FFT, the split, the power spectrum
// and the triangular bands. Every lane goes through exactly the operations
// of the one-frame code, in the same order and with the same roundings, so
// each frame's values are the same bit for bit; only the number of frames
// done at once differs.
//
// Included by each instruction-set file inside its own anonymous namespace
// with ZQ_MEL_LANES defined (frames per vector: 4, 8 or 16), so that nothing
// here is shared between files compiled with different instruction sets.
//
// Requires: <cstring>, engine/features/feature_tables.h, engine/model/frame_geometry.h,
// engine/features/mel_batch.h and engine/features/feature_ops.h, included in the same anonymous
// namespace.

constexpr int kMelLanes = ZQ_MEL_LANES;
typedef float MelVec __attribute__((vector_size(4 * kMelLanes)));

constexpr int kMelPoints = 256;
constexpr int kMelCosineOffset = 128;
constexpr float kMelOutputScale = 0x1p-9f;

// A float operand of a vector operation stands for that float in every lane
// (an exact broadcast), so the scalar constants below are used as they are.

// Work space of one batch: the caller's scratch, aligned to 64 bytes.
struct MelWork {
    MelVec re[kMelPoints];
    MelVec im[kMelPoints];
    MelVec power[kMelPoints + 1];
};

// Halves of two vectors interleaved: lo takes a0 b0 a1 b1 ... from the lower
// halves, hi the same from the upper halves.
#if ZQ_MEL_LANES == 4
inline MelVec mel_interleave_lo(MelVec a, MelVec b) { return __builtin_shufflevector(a, b, 0, 4, 1, 5); }
inline MelVec mel_interleave_hi(MelVec a, MelVec b) { return __builtin_shufflevector(a, b, 2, 6, 3, 7); }
#elif ZQ_MEL_LANES == 8
inline MelVec mel_interleave_lo(MelVec a, MelVec b)
{
    return __builtin_shufflevector(a, b, 0, 8, 1, 9, 2, 10, 3, 11);
}
inline MelVec mel_interleave_hi(MelVec a, MelVec b)
{
    return __builtin_shufflevector(a, b, 4, 12, 5, 13, 6, 14, 7, 15);
}
#elif ZQ_MEL_LANES == 16
inline MelVec mel_interleave_lo(MelVec a, MelVec b)
{
    return __builtin_shufflevector(a, b, 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
}
inline MelVec mel_interleave_hi(MelVec a, MelVec b)
{
    return __builtin_shufflevector(a, b, 8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31);
}
#else
#error "ZQ_MEL_LANES must be 4, 8 or 16"
#endif

// Transposes a square block in place: row i lane j becomes row j lane i.
// Each round interleaves row i with row i + L/2; after log2(L) rounds every
// element has moved to its transposed place. Moves values only.
inline void mel_transpose(MelVec *rows)
{
    for (int width = 1; width < kMelLanes; width *= 2) {
        MelVec out[kMelLanes];
        for (int i = 0; i < kMelLanes / 2; ++i) {
            out[2 * i] = mel_interleave_lo(rows[i], rows[i + kMelLanes / 2]);
            out[2 * i + 1] = mel_interleave_hi(rows[i], rows[i + kMelLanes / 2]);
        }
        for (int i = 0; i < kMelLanes; ++i) rows[i] = out[i];
    }
}

// Windowed sample pairs into bit-reversed slots: pair s of frame b goes to
// lane b of slot rev8(s). Blocks of kMelLanes samples of every frame are
// turned into one vector per sample across the frames; each value is then
// multiplied by its window value as in the one-frame code (one rounding).
inline void mel_pack(const float *frames, int64_t stride, int32_t count, MelWork *w)
{
    const MelVec zero = {};
    for (int first = 0; first < 2 * kMelPoints; first += kMelLanes) {
        MelVec rows[kMelLanes];
        for (int32_t b = 0; b < kMelLanes; ++b) {
            if (b < count)
                std::memcpy(&rows[b], frames + b * stride + first, sizeof(MelVec));
            else
                rows[b] = zero;
        }
        mel_transpose(rows);
        for (int i = 0; i < kMelLanes; ++i) {
            const int n = first + i;
            const float window = zq_hann_table[n < kMelPoints ? n : 2 * kMelPoints - 1 - n];
            const MelVec v = rows[i] * window;
            const int slot = zq_fft_bitrev_table[n >> 1] >> 1;
            if (n & 1)
                w->im[slot] = v;
            else
                w->re[slot] = v;
        }
    }
}

// Stages `stage` and `stage + 1` together: in every group of 4h slots
// (h = 2^stage), slots k, k + h, k + 2h and k + 3h are loaded once, go
// through their two butterflies of the first stage and their two of the
// second, and are stored. Every butterfly has the inputs and the twiddle it
// has when the stages run one after the other.
inline void mel_two_stages(MelWork *w, int stage)
{
    const int half = 1 << stage;
    const int step = kMelPoints >> stage;
    for (int k = 0; k < half; ++k) {
        const float sn0 = zq_fft_sine_table[k * step];
        const float cs0 = zq_fft_sine_table[k * step + kMelCosineOffset];
        const float sn1 = zq_fft_sine_table[k * (step / 2)];
        const float cs1 = zq_fft_sine_table[k * (step / 2) + kMelCosineOffset];
        const float sn2 = zq_fft_sine_table[(k + half) * (step / 2)];
        const float cs2 = zq_fft_sine_table[(k + half) * (step / 2) + kMelCosineOffset];
        for (int group = 0; group < kMelPoints; group += 4 * half) {
            const int i0 = group + k, i1 = i0 + half, i2 = i1 + half, i3 = i2 + half;
            MelVec r0 = w->re[i0], r1 = w->re[i1], r2 = w->re[i2], r3 = w->re[i3];
            MelVec m0 = w->im[i0], m1 = w->im[i1], m2 = w->im[i2], m3 = w->im[i3];
            zq_butterfly(r0, m0, r1, m1, sn0, cs0);
            zq_butterfly(r2, m2, r3, m3, sn0, cs0);
            zq_butterfly(r0, m0, r2, m2, sn1, cs1);
            zq_butterfly(r1, m1, r3, m3, sn2, cs2);
            w->re[i0] = r0, w->re[i1] = r1, w->re[i2] = r2, w->re[i3] = r3;
            w->im[i0] = m0, w->im[i1] = m1, w->im[i2] = m2, w->im[i3] = m3;
        }
    }
}

inline void mel_stages(MelWork *w)
{
    for (int stage = 0; stage < 8; stage += 2) mel_two_stages(w, stage);
}

// The split into bins 0..256 and their power, re*re + im*im.
inline void mel_power(MelWork *w)
{
    const float scale = kMelOutputScale;
    const MelVec zero = {};
    {
        const MelVec first = (w->re[0] + w->im[0]) * scale;
        const MelVec last = (w->re[0] - w->im[0]) * scale;
        w->power[0] = (first * first) + (zero * zero);
        w->power[kMelPoints] = (last * last) + (zero * zero);
    }
    for (int k = 1; k < kMelPoints; ++k) {
        const MelVec ar = w->re[k], ai = w->im[k];
        const MelVec br = w->re[kMelPoints - k], bi = w->im[kMelPoints - k];
        const float sn = zq_fft_sine_table[k];
        const float cs = zq_fft_sine_table[k + kMelCosineOffset];
        MelVec out_re, out_im;
        zq_split_bin(ar, ai, br, bi, sn, cs, scale, out_re, out_im);
        w->power[k] = (out_re * out_re) + (out_im * out_im);
    }
}

// Band i of every lane; bands gets 40 values per frame.
inline void mel_bands(const MelWork *w, int32_t count, float *bands)
{
    for (int i = 0; i < ZQ_NUM_MEL_BANDS; ++i) {
        const MelVec m = zq_mel_band(w->power, i);
        for (int32_t b = 0; b < count; ++b) bands[b * ZQ_NUM_MEL_BANDS + i] = m[b];
    }
}

static_assert(sizeof(MelWork) <= ZQ_MEL_WORK_BYTES);

// Frames f < count, each the 512 values at frames + f * stride, to 40 band
// energies each, kMelLanes frames at a time.
void mel_frames_batched(const float *frames, int64_t stride, int32_t count, float *bands, void *scratch)
{
    MelWork &work = *static_cast<MelWork *>(scratch);
    for (int32_t first = 0; first < count; first += kMelLanes) {
        const int32_t lanes = count - first < kMelLanes ? count - first : kMelLanes;
        mel_pack(frames + first * stride, stride, lanes, &work);
        mel_stages(&work);
        mel_power(&work);
        mel_bands(&work, lanes, bands + static_cast<int64_t>(first) * ZQ_NUM_MEL_BANDS);
    }
}
