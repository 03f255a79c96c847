// The whole zq_quelda_process call on 10 minutes and on 1 hour of synthetic
// two-speaker audio at 16 kHz, with the benchmark model (2 layers, hidden
// 128, embedding 64, window 200, margin 10, random weights from a fixed
// seed). Prints the multiple of real time, the split into features, network,
// clustering and the rest (the stages timed on their own over the same data
// through the engine's runtime objects), and the call's peak memory next to
// the working buffers it needs in theory.
//
// random_model() carries a neutral feature normaliser (mean 0, scale 1); the
// raw log-mel features (around -7 in their Q10 units) then saturate the
// random LSTM and every frame lands in one cluster, which would time no
// clustering at all. The benchmark gives the model the normaliser a trained
// model carries instead: the mean and spread of every feature over a separate
// two-minute calibration call. Its embeddings then move with the audio and
// the clustering meets a real load (thousands of online clusters an hour).
//
// The same calls then run with the shipped demo model, whose embeddings follow
// the speakers as a trained model's do: the clustering load of real use.
//
// Each length runs in a child process of its own, so the peak resident size
// of one does not hide the other's. The 4-hour call runs only when the
// environment variable ZQ_BENCH_4H is set to 1 (it takes minutes).
//
// For scripts/bench.sh each length also prints @row lines: the whole call's
// multiple of real time, the clustering's share of the call and the call's
// peak memory as a multiple of the decoded audio (int16 at 16 kHz).
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/alloc.h"
#include "engine/api/engine.h"
#include "engine/clustering/clusterer.h"
#include "engine/clustering/clusterer_phases.h"
#include "engine/features/cmvn.h"
#include "engine/features/feature_extractor.h"
#include "engine/features/log10.h"
#include "engine/features/mel.h"
#include "engine/network/network.h"
#include "engine/segments/segments.h"
#include "model_writer/model_writer.h"
#include "support/bench_util.h"
#include "support/speech_synth.h"
#include "zq_quelda.h"

namespace {

using zqbench::Clock;
using zqbench::seconds_since;

constexpr uint64_t kModelSeed = 20240601;
constexpr uint32_t kAudioSeed = 7;
constexpr uint32_t kCalibrationSeed = 99;

// Sets the model's normaliser to the mean and the spread of each of the 40
// features over a two-minute call: (x - mean) / spread in Q10.
bool calibrate_normaliser(zqtools::Model *model)
{
    const std::vector<int16_t> pcm = zqbench::two_speaker_call(120.0, 16000, 1, kCalibrationSeed);
    zq_feature_extractor_t *extractor = nullptr;
    if (zq_feature_extractor_create(ZQ_HOP_LENGTH, &extractor) != ZQ_STATUS_SUCCESS) return false;
    std::vector<double> sum(ZQ_NUM_MEL_BANDS), squares(ZQ_NUM_MEL_BANDS);
    int16_t row[ZQ_NUM_MEL_BANDS];
    const size_t hops = pcm.size() / ZQ_HOP_LENGTH;
    for (size_t h = 0; h < hops; ++h) {
        if (zq_feature_extractor_process(extractor, pcm.data() + h * ZQ_HOP_LENGTH, row) != ZQ_STATUS_SUCCESS) {
            zq_feature_extractor_free(extractor);
            return false;
        }
        for (int i = 0; i < ZQ_NUM_MEL_BANDS; ++i) {
            sum[i] += row[i];
            squares[i] += static_cast<double>(row[i]) * row[i];
        }
    }
    zq_feature_extractor_free(extractor);
    for (int i = 0; i < ZQ_NUM_MEL_BANDS; ++i) {
        const double mean = sum[i] / static_cast<double>(hops);
        const double spread = std::sqrt(std::max(squares[i] / static_cast<double>(hops) - mean * mean, 1.0));
        model->cmvn_mean[i] = static_cast<int16_t>(std::lrint(mean));
        model->cmvn_scale[i] = static_cast<int16_t>(std::clamp(std::lrint(1024.0 * 1024.0 / spread), 1l, 32767l));
    }
    return true;
}

struct Call {
    int32_t segments = 0;
    double seconds = 0.0;
};

bool process(zq_quelda_t *engine, const std::vector<int16_t> &pcm, Call *call)
{
    zq_segment_t *segments = nullptr;
    const auto start = Clock::now();
    const zq_status_t status =
        zq_quelda_process(engine, pcm.data(), static_cast<int32_t>(pcm.size()), &call->segments, &segments);
    call->seconds = seconds_since(start);
    zq_quelda_segments_delete(segments);
    return status == ZQ_STATUS_SUCCESS;
}

// The stages of a call, run one by one on the engine's own runtime objects.
struct Stages {
    std::vector<double> features, network, clustering;
    int32_t clusters = 0;
    int32_t segments = 0;
    int64_t speech_frames = 0;
    uint64_t labels_hash = 0;
};

// FNV-1a over the labels (4 bytes each, little end first): a result that
// must not move when the clustering only gets faster.
uint64_t labels_checksum(const std::vector<int32_t> &labels)
{
    uint64_t hash = 0xCBF29CE484222325ull;
    for (int32_t l : labels)
        for (int b = 0; b < 4; ++b) {
            hash ^= (static_cast<uint32_t>(l) >> (8 * b)) & 0xFFu;
            hash *= 0x100000001B3ull;
        }
    return hash;
}

bool run_stages(zq_quelda_t *engine, const std::vector<int16_t> &pcm, Stages *out)
{
    const auto frames = static_cast<int32_t>(pcm.size() / ZQ_FRAME_LENGTH);
    const int32_t dim = engine->network->weights->output->output_dim;
    std::vector<int16_t> features(static_cast<size_t>(frames) * ZQ_FEATURE_WIDTH);
    std::vector<float> embeddings(static_cast<size_t>(frames) * dim);
    std::vector<int32_t> labels(frames);

    auto start = Clock::now();
    zq_feature_extractor_t *extractor = engine->feature_extractor;
    zq_feature_extractor_reset(extractor);
    if (zq_feature_extractor_process_hops(extractor, pcm.data(), 2 * frames, features.data()) != ZQ_STATUS_SUCCESS)
        return false;
    zq_feature_extractor_reset(extractor);
    zq_network_normalize(engine->network, features.data(), 2 * frames);
    out->features.push_back(seconds_since(start));

    start = Clock::now();
    if (zq_network_embed(engine->network, features.data(), frames, embeddings.data()) != ZQ_STATUS_SUCCESS)
        return false;
    out->network.push_back(seconds_since(start));

    start = Clock::now();
    if (zq_clusterer_run(engine->clusterer, embeddings.data(), dim, frames, &out->clusters, labels.data()) !=
        ZQ_STATUS_SUCCESS)
        return false;
    out->clustering.push_back(seconds_since(start));

    out->segments = zq_segments_count(labels.data(), frames);
    out->speech_frames = 0;
    for (int32_t l : labels) out->speech_frames += l != 0;
    const uint64_t hash = labels_checksum(labels);
    if (out->labels_hash != 0 && out->labels_hash != hash) return false;
    out->labels_hash = hash;
    return true;
}

// The clustering phases one by one on the embeddings of the call: how many
// clusters the online pass opens, how many survive the folding and the merging.
struct PhaseDetail {
    int32_t online = 0, folded = 0, merged = 0, final_count = 0;
    double online_s = 0, merge_s = 0, rest_s = 0;
};

bool clustering_detail(zq_quelda_t *engine, const std::vector<int16_t> &pcm, PhaseDetail *d)
{
    const auto frames = static_cast<int32_t>(pcm.size() / ZQ_FRAME_LENGTH);
    const int32_t dim = engine->network->weights->output->output_dim;
    std::vector<int16_t> features(static_cast<size_t>(frames) * ZQ_FEATURE_WIDTH);
    std::vector<float> embeddings(static_cast<size_t>(frames) * dim);
    zq_feature_extractor_reset(engine->feature_extractor);
    if (zq_feature_extractor_process_hops(engine->feature_extractor, pcm.data(), 2 * frames, features.data()) !=
        ZQ_STATUS_SUCCESS)
        return false;
    zq_feature_extractor_reset(engine->feature_extractor);
    zq_network_normalize(engine->network, features.data(), 2 * frames);
    if (zq_network_embed(engine->network, features.data(), frames, embeddings.data()) != ZQ_STATUS_SUCCESS)
        return false;
    zq_clusterer_t *clusterer = engine->clusterer;
    zq_status_t status = zq_clusterer_seed(clusterer, dim);
    auto start = Clock::now();
    if (status == ZQ_STATUS_SUCCESS) status = zq_clusterer_online_pass(clusterer, embeddings.data(), dim, frames);
    d->online_s = seconds_since(start);
    d->online = clusterer->clusters->count - 1;
    start = Clock::now();
    if (status == ZQ_STATUS_SUCCESS) status = zq_clusterer_fold_small(clusterer);
    d->folded = clusterer->clusters->count - 1;
    d->rest_s = seconds_since(start);
    start = Clock::now();
    if (status == ZQ_STATUS_SUCCESS) status = zq_clusterer_merge_pass(clusterer, dim);
    d->merge_s = seconds_since(start);
    d->merged = clusterer->clusters->count - 1;
    start = Clock::now();
    if (status == ZQ_STATUS_SUCCESS) status = zq_clusterer_min_duration_pass(clusterer, dim, frames);
    d->rest_s += seconds_since(start);
    d->final_count = clusterer->clusters->count - 1;
    zq_cluster_list_clear(clusterer->clusters);
    return status == ZQ_STATUS_SUCCESS;
}

double mib(double bytes) { return bytes / (1024.0 * 1024.0); }

int run_length(const char *model_path, const char *section, double seconds, int repeats)
{
    const std::vector<int16_t> pcm = zqbench::two_speaker_call(seconds, 16000, 1, kAudioSeed);
    zq_quelda_t *engine = nullptr;
    if (zq_quelda_init(model_path, &engine) != ZQ_STATUS_SUCCESS) {
        std::printf("cannot create the engine\n");
        return 1;
    }
    const auto frames = static_cast<int64_t>(pcm.size() / ZQ_FRAME_LENGTH);
    const int64_t dim = engine->network->weights->output->output_dim;

    // First call: peak memory and the allocation count, from a fresh peak.
    const bool peak_known = zqbench::reset_peak_rss();
    const int64_t rss_before = zqbench::proc_status_bytes("VmRSS");
    zq_mem_fail_at(0);
    Call first;
    if (!process(engine, pcm, &first)) {
        std::printf("zq_quelda_process failed\n");
        zq_quelda_delete(engine);
        return 1;
    }
    const int64_t allocations = zq_mem_count();
    const int64_t hwm = zqbench::proc_status_bytes("VmHWM");

    std::vector<double> whole{first.seconds};
    for (int r = 1; r < repeats; ++r) {
        Call call;
        if (!process(engine, pcm, &call) || call.segments != first.segments) {
            std::printf("zq_quelda_process failed or changed its result\n");
            zq_quelda_delete(engine);
            return 1;
        }
        whole.push_back(call.seconds);
    }
    Stages stages;
    for (int r = 0; r < repeats; ++r) {
        if (!run_stages(engine, pcm, &stages)) {
            std::printf("a stage failed or changed its labels\n");
            zq_quelda_delete(engine);
            return 1;
        }
    }
    PhaseDetail detail;
    const bool detail_ok = clustering_detail(engine, pcm, &detail);
    zq_quelda_delete(engine);

    const double best = zqbench::minimum(whole);
    const double f = zqbench::minimum(stages.features);
    const double n = zqbench::minimum(stages.network);
    const double c = zqbench::minimum(stages.clustering);
    const double rest = best - f - n - c;
    auto share = [best](double s) { return 100.0 * s / best; };

    std::printf("%.0f min of audio (%lld frames), %d runs:\n", seconds / 60.0, static_cast<long long>(frames),
                repeats);
    std::printf("  whole call   %8.3f s (median %.3f s)  %7.0fx real time\n", best, zqbench::median(whole),
                seconds / best);
    std::printf("  features     %8.3f s  %5.1f%%  %7.0fx real time\n", f, share(f), seconds / f);
    std::printf("  network      %8.3f s  %5.1f%%  %7.0fx real time\n", n, share(n), seconds / n);
    std::printf("  clustering   %8.3f s  %5.1f%%  %7.0fx real time\n", c, share(c), seconds / c);
    std::printf("  rest         %8.3f s  %5.1f%%  (buffers, segments; whole minus the stages)\n", rest,
                share(rest));
    std::printf("  result: %d clusters with the reference, %d segments, %.1f%% of frames speech, labels checksum "
                "%016llx%s\n",
                stages.clusters, stages.segments, 100.0 * static_cast<double>(stages.speech_frames) / frames,
                static_cast<unsigned long long>(stages.labels_hash),
                stages.segments == first.segments ? "" : "  (STAGES DIFFER FROM THE CALL)");

    if (detail_ok)
        std::printf("  clustering phases: online pass %.3f s opens %d speaker clusters, %d after folding, %d after "
                    "merging (%.3f s), %d after the minimum duration; folding and minimum duration %.3f s\n",
                    detail.online_s, detail.online, detail.folded, detail.merged, detail.merge_s, detail.final_count,
                    detail.rest_s);
    const double theory = static_cast<double>(frames) * (ZQ_FEATURE_WIDTH * 2 + 4 + dim * 4);
    if (peak_known && rss_before >= 0 && hwm >= 0) {
        std::printf("  peak memory of the call: %.1f MiB over the resident size before it (VmHWM - VmRSS)\n",
                    mib(static_cast<double>(hwm - rss_before)));
    } else {
        std::printf("  peak memory of the call: not measurable here (no /proc/self/clear_refs)\n");
    }
    std::printf("  working buffers in theory: %.1f MiB (features N*80*2 %.1f + labels N*4 %.1f + "
                "embeddings N*%lld*4 %.1f)\n",
                mib(theory), mib(frames * ZQ_FEATURE_WIDTH * 2.0), mib(frames * 4.0), static_cast<long long>(dim),
                mib(static_cast<double>(frames * dim * 4)));
    std::printf("  allocations in one call: %lld\n", static_cast<long long>(allocations));
    const std::string length = seconds >= 3600.0 ? std::to_string(static_cast<int>(seconds / 3600.0)) + " h"
                                                 : std::to_string(static_cast<int>(seconds / 60.0)) + " min";
    const bool longest = seconds >= 4 * 3600.0;
    zqbench::row(section, length + ": whole call, x real time", seconds / best, "%.0f", "-");
    zqbench::row(section, length + ": clustering share of the call", share(c), "%.1f %%", longest ? "< 25 %" : "-");
    const double audio_bytes = seconds * 16000.0 * 2.0;
    if (peak_known && rss_before >= 0 && hwm >= 0)
        zqbench::row(section, length + ": peak memory / decoded audio", static_cast<double>(hwm - rss_before) / audio_bytes,
                     "%.2f x", longest ? "< 2 x" : "-");
    else
        zqbench::row_text(section, length + ": peak memory / decoded audio", "not measurable", longest ? "< 2 x" : "-");
    return stages.segments == first.segments ? 0 : 1;
}

// Runs the 10-minute and the 1-hour call (and the 4-hour one when asked for),
// each in a child process of its own.
int run_lengths(const char *model_path, const char *section)
{
    int status = 0;
    struct Length {
        double seconds;
        int repeats;
    };
    std::vector<Length> lengths = {{600.0, 5}, {3600.0, 3}};
    const char *four_hours = std::getenv("ZQ_BENCH_4H");
    if (four_hours && std::string(four_hours) == "1") lengths.push_back({4 * 3600.0, 1});
    for (const Length &length : lengths) {
        std::fflush(stdout);
        const pid_t child = fork();
        if (child < 0) {
            status = 1;
            break;
        }
        if (child == 0) {
            const int rc = run_length(model_path, section, length.seconds, length.repeats);
            std::fflush(stdout);
            _exit(rc);
        }
        int wstatus = 0;
        if (waitpid(child, &wstatus, 0) < 0 || !WIFEXITED(wstatus) || WEXITSTATUS(wstatus) != 0) status = 1;
    }
    return status;
}

} // namespace

int main()
{
    const zqtools::Shape shape; // 2 layers, hidden 128, embedding 64, window 200, margin 10
    char model_path[] = "/tmp/zq_bench_model_XXXXXX";
    const int fd = mkstemp(model_path);
    if (fd < 0) return 1;
    close(fd);
    zqtools::Model model = zqtools::random_model(shape, kModelSeed);
    if (!calibrate_normaliser(&model) || !zqtools::write_file(model_path, zqtools::serialize(model))) {
        std::remove(model_path);
        return 1;
    }
    std::printf("zq_quelda_process on %s\n", zqbench::cpu_model().c_str());
    std::printf("model: %d layers, hidden %d, embedding %d, window %d, margin %d, random weights (seed %llu),\n       feature normaliser fitted to a calibration call\n",
                shape.num_layers, shape.hidden, shape.embedding, shape.window_length, shape.window_margin,
                static_cast<unsigned long long>(kModelSeed));
    std::printf("audio: synthetic two-speaker conversation, 16 kHz mono\n");

    const char *four_hours = std::getenv("ZQ_BENCH_4H");
    if (!four_hours || std::string(four_hours) != "1") {
        std::printf("(the 4-hour call is skipped; set ZQ_BENCH_4H=1 to run it)\n");
        zqbench::row_text("call, bench model", "4 h: clustering share of the call", "skipped (ZQ_BENCH_4H=1)",
                          "< 25 %");
        zqbench::row_text("call, bench model", "4 h: peak memory / decoded audio", "skipped (ZQ_BENCH_4H=1)",
                          "< 2 x");
    }
    int status = run_lengths(model_path, "call, bench model");
    std::remove(model_path);

    // The shipped demo model: small and fitted in closed form, its
    // embeddings follow the speakers the way a trained model's do, so the
    // online pass opens a few clusters per turn instead of thousands an hour.
    const std::string demo = std::string(ZQ_SOURCE_DIR) + "/models/demo.zq";
    std::printf("\nmodel: the demo model (%s)\n", demo.c_str());
    if (run_lengths(demo.c_str(), "call, demo model") != 0) status = 1;
    return status;
}
