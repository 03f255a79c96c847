// 512-point real FFT as a 256-point complex transform of the sample pairs
// followed by the split into 257 bins.
#include "common/alloc.h"
#include "engine/features/feature_tables.h"
#include "engine/features/fft.h"
#include "engine/features/fft_kernels.h"

zq_status_t zq_fft_real_forward(zq_fft_t *fft, const float *frame, float *spectrum)
{
    (void)fft; // the transform needs nothing but the constant tables
    zq_scratch_buffer<float> work(2 * ZQ_FFT_SIZE);
    if (!work) return ZQ_STATUS_OUT_OF_MEMORY;
    zq_fft_real_forward_work(frame, spectrum, work.get());
    return ZQ_STATUS_SUCCESS;
}

void zq_fft_real_forward_work(const float *frame, float *spectrum, float *work)
{
    float *re = work;
    float *im = re + ZQ_FFT_SIZE;

    // Pair s goes to slot rev8(s); the table holds the slot's offset in an
    // interleaved array, twice the slot index. Bit reversal is its own
    // inverse, so slot t is filled from pair rev8(t), slots in order.
    for (int slot = 0; slot < ZQ_FFT_SIZE; ++slot) {
        const int pair = zq_fft_bitrev_table[slot] >> 1;
        re[slot] = frame[2 * pair];
        im[slot] = frame[2 * pair + 1];
    }
    zq_fft_stages(re, im);
    zq_fft_split(re, im, spectrum);
}

zq_status_t zq_fft_create(zq_fft_t **out)
{
    *out = zq_mem_new<zq_fft_t>();
    return *out ? ZQ_STATUS_SUCCESS : ZQ_STATUS_OUT_OF_MEMORY;
}

void zq_fft_free(zq_fft_t *fft) { zq_mem_free(fft); }
