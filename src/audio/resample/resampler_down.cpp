// Down path: the FIR runs at the input rate over blocks of history, and each
// output is interpolated linearly between the two filtered samples around its
// position k * ratio. For the interpolation the position is taken relative to
// the block's first filtered sample (in_base) and rounded to float once.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "audio/resample/resampler_fir.h"
#include "audio/resample/resampler_path.h"

namespace {

// ceil of a position >= 0, exactly, without a library call per output.
inline int64_t ceil_position(double pos)
{
    const auto t = static_cast<int64_t>(pos);
    return t + (static_cast<double>(t) < pos ? 1 : 0);
}

inline int32_t clamp_count(double v, int32_t lo)
{
    if (!(v > lo)) return lo; // also NaN
    if (v >= static_cast<double>(INT32_MAX)) return INT32_MAX;
    return static_cast<int32_t>(v);
}

} // namespace

int32_t zq_resampler_down_process(zq_resampler_state_t *s, const int16_t *in, int32_t n_in, int16_t *out)
{
    if (!(s->ratio > 1.0f)) { // equal rates: a plain copy, the state untouched
        if (n_in <= 0) return 0;
        std::memcpy(out, in, static_cast<size_t>(n_in) * sizeof(int16_t));
        return n_in;
    }
    if (n_in <= 0) return 0;

    const int32_t n_taps = 2 * s->half_taps + 1;
    const int32_t two_n = n_taps - 1;
    int32_t fill = two_n + s->pending; // kept samples at the front of history
    int32_t taken = 0;
    int32_t written = 0;
    for (;;) {
        // pending stays below ceil(ratio) (the next output's right neighbour
        // lies less than ratio past the last one) and creation refuses
        // 2N + ceil(ratio) > block, so every block takes at least one input;
        // the lower bound of 1 only spells that out (the arrays have a margin
        // of ceil(1 + ratio) samples past the block).
        const int32_t room = std::max(ZQ_RESAMPLER_BLOCK - fill, 1);
        const int32_t c = std::min(n_in - taken, room);
        std::memcpy(s->history + fill, in + taken, static_cast<size_t>(c) * sizeof(int16_t));
        taken += c;
        const int32_t total = fill + c;
        const int32_t m = total - two_n; // filtered samples of this block

        zq_resampler_fir(s->history, m, s->taps, n_taps, s->history_f32, s->filtered);

        // An output is made once the filtered sample right of its position
        // exists. That test uses the position in double, exactly as
        // in_needed does, so the count of outputs does not depend on how the
        // input is split and never exceeds what in_needed promised; the
        // interpolation itself uses the position rounded to float.
        const int64_t available = s->in_base + m; // absolute end of this block's filtered samples
        int32_t idx = -1;                         // right neighbour of the block's last output
        for (;;) {
            const double pos = static_cast<double>(s->out_pos) * static_cast<double>(s->ratio);
            const int64_t right = ceil_position(pos);
            if (right >= available) break;
            idx = static_cast<int32_t>(right - s->in_base);
            const float x = static_cast<float>(pos - static_cast<double>(s->in_base));
            // floor and ceil of x (|x| < 2048) through one truncation.
            const auto t = static_cast<int32_t>(x);
            const int32_t f_at = t - (x < static_cast<float>(t) ? 1 : 0);
            const int32_t c_at = t + (static_cast<float>(t) < x ? 1 : 0);
            const float f = static_cast<float>(f_at);
            // x > -1 since positions advance by ratio >= 1 and in_base is one
            // past the previous output's right neighbour: f = -1 is the one
            // case whose left neighbour lies in an earlier block. Rounding to
            // float never moves x past right, so ceil(x) stays within
            // [0, idx]; the clamp only makes that visible.
            const int32_t hi_at = std::clamp(c_at, 0, idx);
            const int16_t lo = f_at < 0 ? s->prev_sample : s->filtered[std::min(f_at, hi_at)];
            const int16_t hi = s->filtered[hi_at];
            const float v = (static_cast<float>(hi) - static_cast<float>(lo)) * (x - f) + static_cast<float>(lo);
            out[written++] = zq_sat16_trunc(v); // v lies between lo and hi
            s->out_pos += 1;
        }
        if (idx >= 0) {
            s->last_index = s->in_base + idx;
            s->prev_sample = s->filtered[idx];
        }

        // Keep the 2N inputs the next filtered sample needs, plus the inputs of
        // the filtered samples no output has passed yet.
        s->pending = m - idx - 1;
        const int32_t keep = s->pending + two_n;
        std::memmove(s->history, s->history + (total - keep), static_cast<size_t>(keep) * sizeof(int16_t));
        s->in_base += idx + 1;

        if (taken == n_in) return written;
        fill = keep;
    }
}

void zq_resampler_down_reset(zq_resampler_state_t *s)
{
    std::memset(s->history, 0, static_cast<size_t>(s->history_length) * sizeof(int16_t));
    s->pending = 0;
    s->last_index = -1;
    s->prev_sample = 0;
    s->out_pos = 0;
    s->in_base = 0;
}

// Output positions k * ratio at or before the last filtered sample that n_in
// more inputs complete, less the outputs already produced. A prediction: it
// can differ by one from what process then writes.
int32_t zq_resampler_down_out_count(zq_resampler_state_t *s, int32_t n_in)
{
    if (n_in <= 0) return 0;
    const int64_t last = static_cast<int64_t>(n_in) + s->last_index + s->pending;
    const double q =
        static_cast<double>(last) / static_cast<double>(s->ratio * 1000.0f) * 1000.0;
    return clamp_count(std::floor(q) + 1.0 - static_cast<double>(s->out_pos), 0);
}

// Index of the last filtered sample the n_out outputs need, plus one, less the
// inputs already taken. process decides on the same double position, so
// given exactly this many inputs it writes n_out outputs, and since it always
// produces every output its inputs allow, the result for n_out >= 1 is at
// least 1.
int32_t zq_resampler_down_in_needed(zq_resampler_state_t *s, int32_t n_out)
{
    if (n_out <= 0) return 0;
    const int64_t last_out = s->out_pos + n_out - 1;
    const double right = std::ceil(static_cast<double>(s->ratio) * static_cast<double>(last_out));
    const double taken = static_cast<double>(s->pending) + static_cast<double>(s->last_index);
    return clamp_count(right - taken, 1);
}
