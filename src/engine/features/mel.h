// Triangular mel bands over the power spectrum.
#pragma once

// 40 mel band energies from 257 power values. Band weights grow by repeated
// addition of the slope; each band sums its bins in index order.
void zq_mel_band_energies(const float *power, float *bands);
