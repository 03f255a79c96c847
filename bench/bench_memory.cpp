// Peak memory of the largest call and of an hour of a file, with the demo
// model, each in a child process of its own so that one peak does not hide
// the other.
//
// The largest call: zq_quelda_process on INT32_MAX samples (4,194,303 frames,
// 37 h 17 min) of digital silence. Every buffer that grows with the audio is
// then at its largest: the features (80 int16 per frame), the embeddings
// (D float32 per frame, D the model's output size), the labels (one int32
// per frame) and the silence cluster's frame list (one int32 per frame). The
// input is allocated zero-filled and never written, so its pages cost no
// resident memory; the figure is the peak resident size during the call
// over the resident size before it (VmHWM - VmRSS). The network needs the
// features and the embeddings side by side, so their sum is the least peak
// this layout allows; the row compares the call's peak with it.
//
// An hour of a file: zq_quelda_process_file on a one-hour 16 kHz mono WAV of
// the synthetic two-speaker conversation, written to a temporary file first:
// the decoded samples (115.2 MB an hour) on top of the call.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/api/engine.h"
#include "engine/features/feature_extractor.h"
#include "engine/network/network.h"
#include "support/bench_util.h"
#include "support/speech_synth.h"
#include "zq_quelda.h"

namespace {

using zqbench::Clock;
using zqbench::seconds_since;

constexpr const char *kSection = "memory, demo model";
constexpr uint32_t kAudioSeed = 7;

double mb(double bytes) { return bytes / 1e6; }

struct Peak {
    zq_status_t status = ZQ_STATUS_SUCCESS;
    int32_t segments = 0;
    double seconds = 0.0;
    int64_t bytes = -1; // over the resident size before the call; -1 when unknown
};

// Runs `call` (which returns a status and sets the segment count) from a
// fresh peak resident size.
template <typename Call>
Peak measure(Call &&call)
{
    Peak peak;
    const bool known = zqbench::reset_peak_rss();
    const int64_t before = zqbench::proc_status_bytes("VmRSS");
    const auto start = Clock::now();
    peak.status = call(&peak.segments);
    peak.seconds = seconds_since(start);
    const int64_t hwm = zqbench::proc_status_bytes("VmHWM");
    if (known && before >= 0 && hwm >= 0) peak.bytes = hwm - before;
    return peak;
}

int32_t output_dim(zq_quelda_t *engine) { return engine->network->weights->output->output_dim; }

int largest_call(const char *model_path)
{
    zq_quelda_t *engine = nullptr;
    if (zq_quelda_init(model_path, &engine) != ZQ_STATUS_SUCCESS) {
        std::printf("cannot create the engine\n");
        return 1;
    }
    const int32_t samples = INT32_MAX;
    auto *pcm = static_cast<int16_t *>(std::calloc(static_cast<size_t>(samples), sizeof(int16_t)));
    if (!pcm) {
        std::printf("cannot allocate the input (%.0f MB)\n", mb(2.0 * samples));
        zq_quelda_delete(engine);
        return 1;
    }
    const Peak peak = measure([&](int32_t *count) {
        zq_segment_t *segments = nullptr;
        const zq_status_t status = zq_quelda_process(engine, pcm, samples, count, &segments);
        zq_quelda_segments_delete(segments);
        return status;
    });
    const double frames = samples / ZQ_FRAME_LENGTH;
    const int32_t dim = output_dim(engine);
    zq_quelda_delete(engine);
    std::free(pcm);

    const double features = frames * ZQ_FEATURE_WIDTH * 2.0;
    const double embeddings = frames * dim * 4.0;
    const double per_frame_int = frames * 4.0;
    std::printf("largest call: INT32_MAX samples of silence (%.0f frames), D = %d\n", frames, dim);
    std::printf("  status %s, %d segments, %.1f s\n", zq_status_to_string(peak.status), peak.segments,
                peak.seconds);
    std::printf(
        "  buffers: features %.1f MB, embeddings %.1f MB, labels %.1f MB, silence frame list %.1f MB\n",
        mb(features), mb(embeddings), mb(per_frame_int), mb(per_frame_int));
    if (peak.status != ZQ_STATUS_SUCCESS) return 1;
    if (peak.bytes < 0) {
        std::printf("  peak memory: not measurable here (no /proc/self/clear_refs)\n");
        zqbench::row_text(kSection, "largest call: peak over input", "not measurable", "-");
        return 0;
    }
    const double least = features + embeddings;
    std::printf("  peak memory of the call: %.1f MB over its input, %.3f x features + embeddings (%.1f MB)\n",
                mb(static_cast<double>(peak.bytes)), static_cast<double>(peak.bytes) / least, mb(least));
    zqbench::row(kSection, "largest call: peak over input, MB", mb(static_cast<double>(peak.bytes)), "%.0f",
                 "-");
    zqbench::row(kSection, "largest call: peak / (features + embeddings)",
                 static_cast<double>(peak.bytes) / least, "%.3f x", "< 1.01 x");
    return 0;
}

int hour_of_file(const char *model_path)
{
    const double seconds = 3600.0;
    char path[] = "/tmp/zq_bench_memory_XXXXXX.wav";
    const int fd = mkstemps(path, 4);
    if (fd < 0) return 1;
    close(fd);
    if (!zqbench::write_wav(path, zqbench::two_speaker_call(seconds, 16000, 1, kAudioSeed), 16000, 1)) {
        std::remove(path);
        return 1;
    }
    zq_quelda_t *engine = nullptr;
    if (zq_quelda_init(model_path, &engine) != ZQ_STATUS_SUCCESS) {
        std::remove(path);
        std::printf("cannot create the engine\n");
        return 1;
    }
    const Peak peak = measure([&](int32_t *count) {
        zq_segment_t *segments = nullptr;
        const zq_status_t status = zq_quelda_process_file(engine, path, count, &segments);
        zq_quelda_segments_delete(segments);
        return status;
    });
    const int32_t dim = output_dim(engine);
    zq_quelda_delete(engine);
    std::remove(path);

    const double frames = seconds * 16000.0 / ZQ_FRAME_LENGTH;
    std::printf("one hour of a 16 kHz WAV file (synthetic two-speaker conversation), D = %d\n", dim);
    std::printf("  status %s, %d segments, %.2f s\n", zq_status_to_string(peak.status), peak.segments,
                peak.seconds);
    std::printf("  per hour: samples %.1f MB, features %.1f MB, embeddings %.1f MB, labels %.1f MB\n",
                mb(seconds * 16000.0 * 2.0), mb(frames * ZQ_FEATURE_WIDTH * 2.0), mb(frames * dim * 4.0),
                mb(frames * 4.0));
    if (peak.status != ZQ_STATUS_SUCCESS) return 1;
    if (peak.bytes < 0) {
        std::printf("  peak memory: not measurable here (no /proc/self/clear_refs)\n");
        zqbench::row_text(kSection, "1 h WAV file: peak memory, MB", "not measurable", "-");
    } else {
        std::printf("  peak memory of the call: %.1f MB\n", mb(static_cast<double>(peak.bytes)));
        zqbench::row(kSection, "1 h WAV file: peak memory, MB", mb(static_cast<double>(peak.bytes)), "%.0f",
                     "-");
    }
    zqbench::row(kSection, "1 h WAV file: seconds", peak.seconds, "%.2f", "-");
    return 0;
}

int in_child(int (*run)(const char *), const char *model_path)
{
    std::fflush(stdout);
    const pid_t child = fork();
    if (child < 0) return 1;
    if (child == 0) {
        const int rc = run(model_path);
        std::fflush(stdout);
        _exit(rc);
    }
    int wstatus = 0;
    return waitpid(child, &wstatus, 0) == child && WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 1;
}

} // namespace

int main()
{
    const std::string demo = std::string(ZQ_SOURCE_DIR) + "/models/demo.zq";
    std::printf("memory of zq_quelda_process and zq_quelda_process_file on %s\nmodel: %s\n\n",
                zqbench::cpu_model().c_str(), demo.c_str());
    int status = in_child(largest_call, demo.c_str());
    std::printf("\n");
    if (in_child(hour_of_file, demo.c_str()) != 0) status = 1;
    return status;
}
