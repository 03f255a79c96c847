// The operations of the converter's two paths and the tap design they share.
// Only resampler_init.cpp installs them; tests compare against them.
#pragma once

#include <cstdint>

#include "audio/resample/resampler.h"

// Designs the 2N + 1 taps of the windowed-sinc low-pass: cutoff at half the
// output rate and unit DC gain for the down path, cutoff at half the input
// rate and DC gain 2 for the doubling path.
void zq_resampler_design_taps(int32_t half_taps, float ratio, bool doubling, float *taps);

// Frees the state and its arrays (either path); null is accepted.
void zq_resampler_state_destroy(zq_resampler_state_t *state);

int32_t zq_resampler_down_process(zq_resampler_state_t *state, const int16_t *in, int32_t n_in, int16_t *out);
void zq_resampler_down_reset(zq_resampler_state_t *state);
int32_t zq_resampler_down_in_needed(zq_resampler_state_t *state, int32_t n_out);
int32_t zq_resampler_down_out_count(zq_resampler_state_t *state, int32_t n_in);

int32_t zq_resampler_double_process(zq_resampler_state_t *state, const int16_t *in, int32_t n_in, int16_t *out);
void zq_resampler_double_reset(zq_resampler_state_t *state);
int32_t zq_resampler_double_in_needed(zq_resampler_state_t *state, int32_t n_out);
int32_t zq_resampler_double_out_count(zq_resampler_state_t *state, int32_t n_in);
