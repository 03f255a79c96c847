// Feeds arbitrary bytes, as an audio file, to zq_quelda_process_file with a
// small engine: every format path, the converter and the diarization must
// neither crash nor leak, whatever the file holds. The file is also decoded
// with stated lengths and with counted lengths alone: the two must agree.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "audio/audio_source.h"
#include "common/alloc.h"
#include "model_writer/model_writer.h"
#include "support/fuzz_temp_file.h"
#include "zq_quelda.h"

namespace {

zq_quelda_t *g_engine = nullptr;

// Aborts when reading the file once with the lengths it states gives anything
// but what the counted decode gives.
void check_decode_paths(const char *path)
{
    int16_t *stated = nullptr, *counted = nullptr;
    int32_t stated_count = 0, counted_count = 0;
    zq_audio_decode_stage_t stated_stage{}, counted_stage{};
    const zq_status_t a = zq_audio_decode_file(path, ZQ_LENGTH_STATED, &stated, &stated_count, &stated_stage);
    const zq_status_t b = zq_audio_decode_file(path, ZQ_LENGTH_COUNTED, &counted, &counted_count, &counted_stage);
    const bool same = a == b && stated_stage == counted_stage && stated_count == counted_count &&
                      (stated_count == 0 ||
                       std::memcmp(stated, counted, static_cast<size_t>(stated_count) * sizeof(int16_t)) == 0);
    zq_mem_free(stated);
    zq_mem_free(counted);
    if (!same) {
        std::fprintf(stderr, "stated and counted decodes differ: status %d/%d, stage %d/%d, %d/%d samples\n", a, b,
                     stated_stage, counted_stage, stated_count, counted_count);
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    zqtools::Shape shape;
    shape.num_layers = 1;
    shape.hidden = 4;
    shape.embedding = 3;
    shape.window_length = 10;
    shape.window_margin = 2;
    const auto bytes = zqtools::serialize(zqtools::random_model(shape, 5));
    const std::string model = zqfuzz::write_temp_file(bytes.data(), bytes.size(), "/tmp/zq_fuzz_model_XXXXXX");
    zq_quelda_init(model.c_str(), &g_engine);
    std::remove(model.c_str());
    zq_log_disable();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (!g_engine) return 0;
    const std::string path = zqfuzz::write_temp_file(data, size, "/tmp/zq_fuzz_audio_XXXXXX");
    if (path.empty()) return 0;
    check_decode_paths(path.c_str());
    int32_t count = 0;
    zq_segment_t *segments = nullptr;
    if (zq_quelda_process_file(g_engine, path.c_str(), &count, &segments) == ZQ_STATUS_SUCCESS)
        zq_quelda_segments_delete(segments);
    char **messages = nullptr;
    int32_t num_messages = 0;
    zq_get_error_stack(&messages, &num_messages);
    zq_free_error_stack(messages);
    std::remove(path.c_str());
    return 0;
}
