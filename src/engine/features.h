// Feature front end: 16 kHz int16 PCM to 40 log-mel features (Q10) per hop of
// 256 samples, and their per-dimension normalisation (CMVN).
//
// Per hop: pre-emphasis, a 512-sample STFT frame (previous hop + this hop),
// Hann window, 512-point real FFT, 257-bin power spectrum, 40 triangular mel
// bands, integer energy, fixed-point log10. The float stages run in IEEE
// single precision in a fixed order of operations, so results are bit-exact.
// Every operation that needs scratch memory takes it per call and frees it
// before returning; on OUT_OF_MEMORY no output is written.
#pragma once

#include <cstdint>

#include "engine/model.h"
#include "engine/runtime.h"
#include "zq_quelda.h"

constexpr int32_t ZQ_SPECTRUM_BINS = ZQ_FRAME_LENGTH / 2 + 1; // 257 power values
constexpr int32_t ZQ_FFT_SIZE = ZQ_FRAME_LENGTH / 2;          // 256 complex points

// One hop of `feature_extractor->hop_length` samples to 40 features.
// SUCCESS, OUT_OF_MEMORY, or INVALID_ARGUMENT for a hop length outside 1..512
// (or differing from the STFT's), which changes nothing.
// On OUT_OF_MEMORY `features` is untouched; `last_sample` has advanced unless
// the pre-emphasis buffer itself could not be had, and the overlap has
// advanced only when the FFT's own buffer failed.
zq_status_t zq_feature_extractor_process(zq_feature_extractor_t *feature_extractor, const int16_t *pcm,
                                         int16_t *features);

// Returns the pre-emphasis sample and the STFT overlap to 0.
void zq_feature_extractor_reset(zq_feature_extractor_t *feature_extractor);

// Builds the frame (overlap, then the hop's `hop_length` pre-emphasised
// `samples`), advances the overlap, windows the frame and writes 257 power
// values. SUCCESS, OUT_OF_MEMORY (overlap unchanged if the frame or spectrum
// buffer failed, advanced if the FFT failed), or INVALID_ARGUMENT for a hop
// length outside 1..512 (nothing changed).
zq_status_t zq_stft_power_spectrum(zq_stft_t *stft, const float *samples, float *power);

// Sets the overlap to 0 (nothing when the STFT has none).
void zq_stft_reset(zq_stft_t *stft);

// 512 real values to 257 complex bins, interleaved (bin k at 2k, 2k + 1).
// Bins 1..255 hold X[k]/256 and bins 0 and 256 hold X[k]/512, X being the
// unnormalised DFT; the imaginary parts of bins 0 and 256 are exactly 0.
// SUCCESS or OUT_OF_MEMORY (nothing written).
zq_status_t zq_fft_real_forward(zq_fft_t *fft, const float *frame, float *spectrum);

// zq_fft_real_forward with the caller's work space of 512 floats; cannot fail.
void zq_fft_real_forward_work(const float *frame, float *spectrum, float *work);

// The symmetric 512-point Hann window, in place.
void zq_hann_window_apply(float *frame);

// power[k] = re_k * re_k + im_k * im_k for the 257 interleaved bins.
void zq_power_from_spectrum(const float *spectrum, float *power);

// `hops` consecutive hops of `hop_length` samples each to 40 features per
// hop (hop h at features + 40 h): the values that zq_feature_extractor_process
// gives hop after hop, with the same state carried in and left behind, but
// with the spectra of several hops computed side by side. Takes its scratch
// once per call. SUCCESS; OUT_OF_MEMORY (nothing changed, nothing written);
// INVALID_ARGUMENT as zq_feature_extractor_process, or for a negative count.
zq_status_t zq_feature_extractor_process_hops(zq_feature_extractor_t *feature_extractor, const int16_t *pcm,
                                              int32_t hops, int16_t *features);

// 40 mel band energies from 257 power values. Band weights grow by repeated
// addition of the slope; each band sums its bins in index order.
void zq_mel_band_energies(const float *power, float *bands);

// Feature of one band energy: the energy scaled by 2^33 and truncated to an
// int64 (saturating at 2^63 - 1), then zq_log10_q10; an energy below 2^-33
// (zero included) gives -32768.
int16_t zq_band_feature_q10(float band_energy);

// About 1024*log10(energy / 2^63), from one normalising shift and a table
// lookup: 1 gives -19405, 2^63 - 1 gives 0. Energies of 0 or less give -32768.
int16_t zq_log10_q10(int64_t energy);

// dst = sat16(((src - mean) * scale) >> 10) over `rows` rows of `cmvn->dim`
// values; dst may be src. Does nothing when dim or rows is below 1.
void zq_cmvn_apply(const zq_cmvn_t *cmvn, const int16_t *src, int16_t *dst, int32_t rows);

// zq_cmvn_apply in place with the network model's CMVN block, over `rows`
// rows of 40 features. A block whose dim is not 40 leaves the features as
// they are (the engine refuses such a model when it is created), so nothing
// outside the buffer is ever touched.
void zq_network_normalize(zq_network_t *network, int16_t *features, int32_t rows);
