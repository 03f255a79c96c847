// Doubling path: every input is followed by a stuffed zero and the result is
// low-passed at half the input rate, so n inputs always give 2n outputs.
#include <algorithm>
#include <climits>
#include <cstring>

#include "audio/resample/resampler_fir.h"
#include "audio/resample/resampler_path.h"

namespace {
constexpr int32_t kFactor = 2;
constexpr int32_t kBlockInputs = ZQ_RESAMPLER_BLOCK / kFactor;
} // namespace

int32_t zq_resampler_double_process(zq_resampler_state_t *s, const int16_t *in, int32_t n_in, int16_t *out)
{
    if (n_in <= 0) return 0;
    const int32_t n_taps = 2 * s->half_taps + 1;
    const int32_t two_n = n_taps - 1;
    int32_t taken = 0;
    while (taken < n_in) {
        const int32_t b = std::min(n_in - taken, kBlockInputs);
        int16_t *block = s->history + two_n;
        for (int32_t i = 0; i < b; ++i) {
            block[kFactor * i] = in[taken + i];
            block[kFactor * i + 1] = 0;
        }
        const int32_t produced = kFactor * b;
        zq_resampler_fir(s->history, produced, s->taps, n_taps, s->history_f32, s->filtered);
        std::memcpy(out + static_cast<int64_t>(kFactor) * taken, s->filtered,
                    static_cast<size_t>(produced) * sizeof(int16_t));
        // The last 2N samples stay as history for the next block.
        std::memmove(s->history, s->history + produced, static_cast<size_t>(two_n) * sizeof(int16_t));
        taken += b;
    }
    return kFactor * n_in;
}

void zq_resampler_double_reset(zq_resampler_state_t *s)
{
    std::memset(s->history, 0, static_cast<size_t>(s->history_length) * sizeof(int16_t));
}

// Counts in exact integer arithmetic: 2n outputs for n inputs. Counts past
// int32 stop at the largest even int32, so a caller that keeps its wanted
// count even never asks for an odd one.
int32_t zq_resampler_double_out_count(zq_resampler_state_t * /*s*/, int32_t n_in)
{
    if (n_in <= 0) return 0;
    return static_cast<int32_t>(std::min<int64_t>(static_cast<int64_t>(kFactor) * n_in, INT32_MAX - 1));
}

int32_t zq_resampler_double_in_needed(zq_resampler_state_t * /*s*/, int32_t n_out)
{
    if (n_out <= 0) return 0;
    return static_cast<int32_t>((static_cast<int64_t>(n_out) + kFactor - 1) / kFactor);
}
