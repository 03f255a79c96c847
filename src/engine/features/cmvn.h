// Per-dimension normalisation of the features (CMVN).
#pragma once

#include <cstdint>

#include "engine/model/model.h"

// dst = sat16(((src - mean) * scale) >> 10) over `rows` rows of `cmvn->dim`
// values; dst may be src. Does nothing when dim or rows is below 1.
void zq_cmvn_apply(const zq_cmvn_t *cmvn, const int16_t *src, int16_t *dst, int32_t rows);
