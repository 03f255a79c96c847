// The arithmetic of the FFT butterfly, the split of one bin and the sum of
// one mel band, written once for the one-frame code and for the code that
// runs several frames side by side. V is float or a vector of floats and S
// (the twiddles, the scale, the band weight) a float or the same vector;
// every operation is element-wise, in the order written, so a lane of a
// vector gets exactly the values the float code gets.
//
// Include this inside an anonymous namespace: files compiled for different
// instruction sets must each keep their own copy of these functions.
//
// Requires: engine/features/feature_tables.h, engine/model/frame_geometry.h.

// a := a + b*e^(-i*theta), b := a - b*e^(-i*theta), with sn = sin(theta),
// cs = cos(theta).
template <typename V, typename S>
inline void zq_butterfly(V &a_re, V &a_im, V &b_re, V &b_im, S sn, S cs)
{
    const V t_re = (b_im * sn) + (b_re * cs);
    const V t_im = (b_im * cs) - (b_re * sn);
    const V old_re = a_re;
    const V old_im = a_im;
    a_re = old_re + t_re;
    a_im = old_im + t_im;
    b_re = old_re - t_re;
    b_im = old_im - t_im;
}

// One bin k of the split, from (ar, ai) = Z[k] and (br, bi) = Z[256 - k],
// with sn = sin(2*pi*k/512) and cs = cos(2*pi*k/512).
template <typename V, typename S>
inline void zq_split_bin(V ar, V ai, V br, V bi, S sn, S cs, S scale, V &out_re, V &out_im)
{
    const V si = ai + bi;
    const V dr = br - ar;
    const V sr = br + ar;
    const V di = ai - bi;
    out_re = ((sn * dr) + ((cs * si) + sr)) * scale;
    out_im = (((dr * cs) + di) - (si * sn)) * scale;
}

// Band i over the power values power[0..256]: the weight rises from 0 at bin
// edges[i] by rise[i] per bin up to edges[i+1], then falls by fall[i] per bin
// up to (not including) edges[i+2]. The weight is carried from bin to bin by
// one addition or subtraction, so the falling side starts where the rising
// side ended (close to 1, not always exactly).
template <typename V>
inline V zq_mel_band(const V *power, int band)
{
    const int left = zq_mel_edges[band];
    const int centre = zq_mel_edges[band + 1];
    const int right = zq_mel_edges[band + 2];
    const float rise = zq_mel_rise_slopes[band];
    const float fall = zq_mel_fall_slopes[band];
    V m = V{};
    float g = 0.0f;
    for (int j = left; j < centre; ++j) {
        m = m + g * power[j];
        g = g + rise;
    }
    for (int j = centre; j < right; ++j) {
        m = m + g * power[j];
        g = g - fall;
    }
    return m;
}
