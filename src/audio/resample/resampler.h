// Sample-rate converter for mono int16 audio, used to bring decoded files to
// 16000 Hz. Two paths, chosen at creation from ratio = in_rate / out_rate in
// float32:
//
//  down      ratio >= 1: a windowed-sinc low-pass (Blackman, cutoff at half the
//            output rate, unit DC gain) runs at the input rate and every output
//            is linearly interpolated from it at position k * ratio. With
//            ratio exactly 1 the input is copied unchanged.
//  doubling  ratio exactly 0.5: a zero is stuffed after every input and the
//            result is low-passed at half the input rate with DC gain 2, so n
//            inputs give 2n outputs.
//
// Both filters are causal and have 2N + 1 taps: the output lags the input by
// N samples of the rate the filter runs at. The converter keeps its state
// between calls, so a stream can be converted in pieces of any size; it is a
// table of operations over the state of its path.
#pragma once

#include <cstdint>

#include "zq_quelda.h"

// One block of the down path fills the history up to this many samples; one
// block of the doubling path makes this many outputs.
inline constexpr int32_t ZQ_RESAMPLER_BLOCK = 2048;

// The state of either path. pending, last_index, out_pos, in_base and
// prev_sample serve the down path only.
struct zq_resampler_state_t {
    int32_t half_taps;   // N >= 1; the filter has 2N + 1 taps
    float ratio;         // in_rate / out_rate: >= 1 down, 0.5 doubling
    float *taps;         // 2N + 1 coefficients, fixed at creation
    int32_t pending;     // filtered samples at the end of the last block that no
                         // output has passed yet; filtered again next block
    int64_t last_index;  // absolute index of the filtered sample last used as
                         // right neighbour of an output; -1 at creation
    int64_t out_pos;     // outputs produced so far (index of the next one)
    int64_t in_base;     // absolute index of the first filtered sample of the next block
    int16_t *filtered;   // filtered samples of the current block
    int16_t *history;    // last 2N (+ pending) inputs, then the block's new inputs
    int16_t prev_sample; // filtered sample at last_index; 0 at creation

    // Array lengths fixed at creation, and the float copy of history that the
    // vector filter kernels read (as long as history).
    int32_t filtered_length;
    int32_t history_length;
    float *history_f32;
};

using zq_resampler_process_fn = int32_t (*)(zq_resampler_state_t *state, const int16_t *in, int32_t n_in,
                                            int16_t *out);
using zq_resampler_reset_fn = void (*)(zq_resampler_state_t *state);
using zq_resampler_destroy_fn = void (*)(zq_resampler_state_t *state);
using zq_resampler_count_fn = int32_t (*)(zq_resampler_state_t *state, int32_t n);

struct zq_resampler_t {
    zq_resampler_state_t *state; // owned; null only after a failed creation
    // Converts n_in inputs and writes the outputs to out; returns how many
    // (0 for n_in <= 0). On the down path, given at most in_needed(k) inputs
    // it writes at most k outputs (exactly k when given exactly that many);
    // the doubling path always writes 2 * n_in. Allocates nothing.
    zq_resampler_process_fn process;
    // Returns the state to its creation values.
    zq_resampler_reset_fn reset;
    // Frees the state and its arrays; null is accepted.
    zq_resampler_destroy_fn destroy;
    // Inputs still needed for n_out more outputs (0 for n_out <= 0, at least 1
    // otherwise, at most INT32_MAX).
    zq_resampler_count_fn in_needed;
    // Outputs that n_in more inputs make possible, predicted by formula (0 for
    // n_in <= 0, at most INT32_MAX).
    zq_resampler_count_fn out_count;
};

// Creates a converter from in_rate to out_rate with 2 * half_taps + 1 taps.
// INVALID_ARGUMENT for null out, a rate of 0 or less, half_taps below 1, a
// ratio that is neither at least 1 nor exactly 0.5, and geometries the fixed
// blocks cannot hold: 2N + ceil(ratio) above 2048 on the down path (a block
// could take no input), array lengths past int32 on the doubling path.
// OUT_OF_MEMORY when an allocation fails. Once the converter itself is
// allocated it is handed out whatever the result (with a null state on
// failure); release it with zq_resampler_delete().
zq_status_t zq_resampler_init(int32_t in_rate, int32_t out_rate, int32_t half_taps, zq_resampler_t **out);

// Releases the state through the converter's destroy, then the converter.
// Null is ignored.
void zq_resampler_delete(zq_resampler_t *resampler);

// Forward to the converter's operations; a null converter or state gives 0.
int32_t zq_resampler_process(zq_resampler_t *resampler, const int16_t *in, int32_t n_in, int16_t *out);
int32_t zq_resampler_in_needed(zq_resampler_t *resampler, int32_t n_out);
int32_t zq_resampler_out_count(zq_resampler_t *resampler, int32_t n_in);
