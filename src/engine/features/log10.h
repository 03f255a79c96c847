// Fixed-point logarithm of the band energies.
#pragma once

#include <cstdint>

// Feature of one band energy: the energy scaled by 2^33 and truncated to an
// int64 (saturating at 2^63 - 1), then zq_log10_q10; an energy below 2^-33
// (zero included) gives -32768.
int16_t zq_band_feature_q10(float band_energy);

// About 1024*log10(energy / 2^63), from one normalising shift and a table
// lookup: 1 gives -19405, 2^63 - 1 gives 0. Energies of 0 or less give -32768.
int16_t zq_log10_q10(int64_t energy);
