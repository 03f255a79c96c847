// The audio source: one format module, and off 16000 Hz the converter fed
// through a fixed block buffer.
#include "audio/audio_source.h"

#include <cstdio>

#include "audio/formats/mp4/mp4_box.h"
#include "audio/resample/resampler.h"
#include "common/alloc.h"
#include "common/log.h"
#include "common/platform.h"

namespace {

// The 16000 Hz length must be an int32 like every other length: a file whose
// converted length would not fit is refused rather than wrapped.
bool output_length_fits(int32_t length, int32_t rate)
{
    // The product is taken in 64 bits, so a large length cannot overflow before the comparison;
    // for example, 8000 samples at 8000 Hz give 16000 + 2 = 16002.
    const int64_t estimate = static_cast<int64_t>(length) * ZQ_AUDIO_TARGET_RATE / rate + 2;
    return estimate <= INT32_MAX;
}

void release(zq_audio_source_t *source)
{
    // Frees whatever open managed to build; destroy runs only once a module object exists.
    if (source->decoder && source->destroy) source->destroy(source->decoder);
    zq_resampler_delete(source->resampler);
    zq_mem_free(source->resample_buffer);
    zq_mem_free(source);
}

} // namespace

zq_status_t zq_audio_format_sniff(const char *path, zq_audio_source_t *source)
{
    // The format is reset first so that it is defined even when the file cannot be opened or is
    // too short.
    source->format = ZQ_AUDIO_FORMAT_UNRECOGNIZED;
    FILE *file = zq_fopen(path, "rb");
    if (!file) return ZQ_STATUS_IO_ERROR;
    uint8_t bytes[ZQ_AUDIO_SNIFF_BYTES];
    const size_t got = std::fread(bytes, 1, sizeof(bytes), file);
    std::fclose(file);
    if (got < sizeof(bytes)) return ZQ_STATUS_IO_ERROR;
    source->format = zq_audio_format_from_bytes(bytes, zq_mp4_sniff, path);
    return ZQ_STATUS_SUCCESS;
}

zq_status_t zq_audio_source_open(const char *audio_path, zq_audio_source_t **out)
{
    return zq_audio_source_open(audio_path, ZQ_LENGTH_COUNTED, out);
}

zq_status_t zq_audio_source_open(const char *audio_path, zq_length_mode_t mode, zq_audio_source_t **out)
{
    *out = nullptr;
    auto *source = zq_mem_new<zq_audio_source_t>();
    if (!source) return ZQ_STATUS_OUT_OF_MEMORY;

    zq_status_t status = zq_audio_format_sniff(audio_path, source);
    if (status != ZQ_STATUS_SUCCESS) {
        zq_mem_free(source);
        return status;
    }
    // When the format has no module, the file is refused as INVALID_ARGUMENT.
    const zq_format_module_t *module = zq_format_module_of(source->format);
    if (!module) {
        zq_mem_free(source);
        return ZQ_STATUS_INVALID_ARGUMENT;
    }
    // Copied before the open so that release has destroy at hand whichever way the open ends.
    source->destroy = module->destroy;
    source->length = module->length;
    source->channels = module->channels;
    source->sample_rate = module->sample_rate;
    source->read = module->read;
    // confirm is set only on the stated path; a module without open_stated opens counted, and
    // confirmation then always passes.
    if (mode == ZQ_LENGTH_STATED && module->open_stated) {
        source->confirm = module->confirm;
        status = module->open_stated(audio_path, &source->decoder);
    } else {
        status = module->open(audio_path, &source->decoder);
    }
    if (status != ZQ_STATUS_SUCCESS) {
        release(source);
        return status;
    }

    // At 16000 Hz no converter is made, and remaining is the module's own length.
    const int32_t rate = source->sample_rate(source->decoder);
    const int32_t length = source->length(source->decoder);
    if (rate == ZQ_AUDIO_TARGET_RATE) {
        source->remaining = length;
        *out = source;
        return ZQ_STATUS_SUCCESS;
    }
    // rate > 0 is checked before output_length_fits divides by it.
    if (rate <= 0 || length < 0 || !output_length_fits(length, rate)) {
        release(source);
        return ZQ_STATUS_INVALID_ARGUMENT;
    }
    status = zq_resampler_init(rate, ZQ_AUDIO_TARGET_RATE, ZQ_AUDIO_RESAMPLER_HALF_TAPS, &source->resampler);
    if (status != ZQ_STATUS_SUCCESS) {
        release(source);
        return status;
    }
    source->resample_buffer = zq_mem_new_array<int16_t>(ZQ_AUDIO_BLOCK_SAMPLES);
    if (!source->resample_buffer) {
        release(source);
        return ZQ_STATUS_OUT_OF_MEMORY;
    }
    // remaining counts converted output; read uses it to accept a short final block.
    source->remaining = zq_resampler_out_count(source->resampler, length);
    *out = source;
    return ZQ_STATUS_SUCCESS;
}

int32_t zq_audio_source_length(zq_audio_source_t *source)
{
    // Asks the module again on each call, and converts that length when a converter is in use.
    const int32_t length = source->length(source->decoder);
    return source->resampler ? zq_resampler_out_count(source->resampler, length) : length;
}

zq_status_t zq_audio_source_read(zq_audio_source_t *source, int32_t n, int16_t *out)
{
    if (!source->resampler) return source->read(source->decoder, n, out);
    while (n > 0) {
        // The converter says how many input samples give n outputs; the cap at one block keeps
        // reads within the fixed buffer, and the loop repeats until n outputs are written.
        int32_t k = zq_resampler_in_needed(source->resampler, n);
        if (k > ZQ_AUDIO_BLOCK_SAMPLES) k = ZQ_AUDIO_BLOCK_SAMPLES;
        const zq_status_t status = source->read(source->decoder, k, source->resample_buffer);
        // A file may end up to one block short of its announced length.
        if (status == ZQ_STATUS_IO_ERROR && source->remaining <= ZQ_AUDIO_BLOCK_SAMPLES) break;
        if (status != ZQ_STATUS_SUCCESS) return status;
        const int32_t m = zq_resampler_process(source->resampler, source->resample_buffer, k, out);
        source->remaining -= m;
        out += m;
        n -= m;
    }
    return ZQ_STATUS_SUCCESS;
}

zq_status_t zq_audio_source_confirm(zq_audio_source_t *source)
{
    // Counted sources have no confirm and pass.
    return source->confirm ? source->confirm(source->decoder) : ZQ_STATUS_SUCCESS;
}

void zq_audio_source_delete(zq_audio_source_t *source)
{
    if (source) release(source);
}

namespace {

// One whole-file decode with the given length mode.
zq_status_t decode_once(const char *audio_path, zq_length_mode_t mode, int16_t **pcm, int32_t *count,
                        zq_audio_decode_stage_t *stage)
{
    zq_audio_source_t *source = nullptr;
    zq_status_t status = zq_audio_source_open(audio_path, mode, &source);
    if (status != ZQ_STATUS_SUCCESS) {
        *stage = ZQ_AUDIO_DECODE_OPEN;
        return status;
    }
    const int32_t total = zq_audio_source_length(source);
    // Sized by the converted length, which is also how many samples read is asked for.
    int16_t *samples = zq_mem_new_array<int16_t>(total);
    if (!samples) {
        // A stated length is only a claim until the samples are read: a
        // buffer sized by it that cannot be had must not decide the outcome.
        // The attempt fails without running out of memory, and the counted
        // decode, whose buffer has the true length, decides.
        const bool stated = source->confirm != nullptr;
        zq_audio_source_delete(source);
        *stage = ZQ_AUDIO_DECODE_ALLOCATE;
        return stated ? ZQ_STATUS_INVALID_STATE : ZQ_STATUS_OUT_OF_MEMORY;
    }
    status = zq_audio_source_read(source, total, samples);
    // Confirmation runs only after every sample was read successfully.
    if (status == ZQ_STATUS_SUCCESS) status = zq_audio_source_confirm(source);
    // The source is released before either outcome returns, so only samples outlives this call.
    zq_audio_source_delete(source);
    if (status != ZQ_STATUS_SUCCESS) {
        zq_mem_free(samples);
        *stage = ZQ_AUDIO_DECODE_READ;
        return status;
    }
    *pcm = samples;
    *count = total;
    return ZQ_STATUS_SUCCESS;
}

} // namespace

zq_status_t zq_audio_decode_file(const char *audio_path, zq_length_mode_t first, int16_t **pcm, int32_t *count,
                                 zq_audio_decode_stage_t *stage)
{
    *pcm = nullptr;
    *count = 0;
    *stage = ZQ_AUDIO_DECODE_DONE;
    if (first == ZQ_LENGTH_STATED) {
        // Warnings of the stated attempt are held until its outcome is known, and are dropped with
        // it when it is thrown away.
        zq_log_hold_begin();
        const zq_status_t status = decode_once(audio_path, ZQ_LENGTH_STATED, pcm, count, stage);
        // Success and running out of memory are final; any other failure resets the stage and
        // falls through to the counted decode, so the caller sees only that decode's outcome.
        const bool keep = status == ZQ_STATUS_SUCCESS || status == ZQ_STATUS_OUT_OF_MEMORY;
        zq_log_hold_end(keep);
        if (keep) return status;
        *stage = ZQ_AUDIO_DECODE_DONE;
    }
    // With first set to ZQ_LENGTH_COUNTED, this is the only decode.
    return decode_once(audio_path, ZQ_LENGTH_COUNTED, pcm, count, stage);
}
