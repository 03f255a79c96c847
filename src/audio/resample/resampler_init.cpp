// Creation, release and the forwarding calls of the converter.
#include <climits>
#include <cmath>

#include "audio/resample/resampler.h"
#include "audio/resample/resampler_path.h"
#include "common/alloc.h"

namespace {

struct geometry_t {
    int32_t filtered_length;
    int32_t history_length;
};

// Array lengths of a path, or false when the fixed blocks cannot hold the
// filter. On the down path a block fills history up to ZQ_RESAMPLER_BLOCK
// samples and keeps 2N + pending of them, pending staying below ceil(ratio);
// unless 2N + ceil(ratio) <= ZQ_RESAMPLER_BLOCK a block could take no input
// and the conversion would make no progress. On the doubling path blocks are
// fixed and only the int32 array lengths bound N.
bool path_geometry(int32_t half_taps, float ratio, bool doubling, geometry_t *g)
{
    const int64_t two_n = 2 * static_cast<int64_t>(half_taps);
    if (doubling) {
        if (two_n + ZQ_RESAMPLER_BLOCK > INT32_MAX) return false;
        g->filtered_length = ZQ_RESAMPLER_BLOCK;
        g->history_length = static_cast<int32_t>(ZQ_RESAMPLER_BLOCK + two_n);
        return true;
    }
    // ratio >= 1 and finite here; compared before any narrowing.
    const double ceil_ratio = std::ceil(static_cast<double>(ratio));
    if (static_cast<double>(two_n) + ceil_ratio > ZQ_RESAMPLER_BLOCK) return false;
    g->filtered_length = static_cast<int32_t>(std::ceil(1.0f + ratio)) + ZQ_RESAMPLER_BLOCK;
    g->history_length = g->filtered_length + static_cast<int32_t>(two_n);
    return true;
}

zq_resampler_state_t *create_state(int32_t half_taps, float ratio, bool doubling, const geometry_t &g)
{
    auto *s = zq_mem_new<zq_resampler_state_t>();
    if (!s) return nullptr;
    s->half_taps = half_taps;
    s->ratio = ratio;
    s->filtered_length = g.filtered_length;
    s->history_length = g.history_length;
    s->taps = zq_mem_new_array<float>(2 * static_cast<int64_t>(half_taps) + 1);
    s->filtered = zq_mem_new_array<int16_t>(g.filtered_length);
    s->history = zq_mem_new_array<int16_t>(g.history_length);
    s->history_f32 = zq_mem_new_array<float>(g.history_length);
    if (!s->taps || !s->filtered || !s->history || !s->history_f32) {
        zq_resampler_state_destroy(s);
        return nullptr;
    }
    zq_resampler_design_taps(half_taps, ratio, doubling, s->taps);
    if (!doubling) s->last_index = -1;
    return s;
}

} // namespace

zq_status_t zq_resampler_init(int32_t in_rate, int32_t out_rate, int32_t half_taps, zq_resampler_t **out)
{
    if (!out) return ZQ_STATUS_INVALID_ARGUMENT;
    *out = nullptr;
    auto *r = zq_mem_new<zq_resampler_t>();
    if (!r) return ZQ_STATUS_OUT_OF_MEMORY;
    *out = r; // handed out from here on, with a null state until success

    if (in_rate <= 0 || out_rate <= 0) return ZQ_STATUS_INVALID_ARGUMENT;
    const float ratio = static_cast<float>(in_rate) / static_cast<float>(out_rate);
    const bool doubling = !(ratio >= 1.0f);
    r->destroy = zq_resampler_state_destroy;
    if (!doubling) {
        r->process = zq_resampler_down_process;
        r->reset = zq_resampler_down_reset;
        r->in_needed = zq_resampler_down_in_needed;
        r->out_count = zq_resampler_down_out_count;
    } else {
        r->process = zq_resampler_double_process;
        r->reset = zq_resampler_double_reset;
        r->in_needed = zq_resampler_double_in_needed;
        r->out_count = zq_resampler_double_out_count;
    }
    if (half_taps < 1) return ZQ_STATUS_INVALID_ARGUMENT;
    if (doubling && ratio != 0.5f) return ZQ_STATUS_INVALID_ARGUMENT;

    geometry_t g{};
    if (!path_geometry(half_taps, ratio, doubling, &g)) return ZQ_STATUS_INVALID_ARGUMENT;

    r->state = create_state(half_taps, ratio, doubling, g);
    return r->state ? ZQ_STATUS_SUCCESS : ZQ_STATUS_OUT_OF_MEMORY;
}

void zq_resampler_state_destroy(zq_resampler_state_t *state)
{
    if (!state) return;
    zq_mem_free(state->taps);
    zq_mem_free(state->filtered);
    zq_mem_free(state->history);
    zq_mem_free(state->history_f32);
    zq_mem_free(state);
}

void zq_resampler_delete(zq_resampler_t *resampler)
{
    if (!resampler) return;
    if (resampler->state && resampler->destroy) resampler->destroy(resampler->state);
    zq_mem_free(resampler);
}

int32_t zq_resampler_process(zq_resampler_t *resampler, const int16_t *in, int32_t n_in, int16_t *out)
{
    if (!resampler || !resampler->state) return 0;
    return resampler->process(resampler->state, in, n_in, out);
}

int32_t zq_resampler_in_needed(zq_resampler_t *resampler, int32_t n_out)
{
    if (!resampler || !resampler->state) return 0;
    return resampler->in_needed(resampler->state, n_out);
}

int32_t zq_resampler_out_count(zq_resampler_t *resampler, int32_t n_in)
{
    if (!resampler || !resampler->state) return 0;
    return resampler->out_count(resampler->state, n_in);
}
