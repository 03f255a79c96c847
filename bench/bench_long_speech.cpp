// The whole zq_quelda_process call with the demo model on hours of real
// speech: the bundled sample, samples/conversation.mp3, decoded through the
// library and repeated back to back up to the length (as `sox conversation.wav
// long.wav repeat N trim 0 SECONDS` makes the files the README's cost table
// was measured on). 1 h and 2 h run by default, 4 h too when the environment
// variable ZQ_BENCH_4H is set to 1 (about a minute more).
//
// Repeated speech is what the synthetic calls of bench_process never give:
// the same voices come back again and again, the online pass opens clusters
// all along the recording (about 1,300 an hour outlast the folding), many of
// them near-copies of one another, and the merging meets two pairs at exactly
// the same smallest distance. The nearest-partner merging cannot decide such
// a tie, so the merging starts again with the candidate heap, which holds a
// candidate for every pair of clusters: its memory and time grow with the
// square of the clusters. Each length prints whether the heap was needed, the
// clusters it worked on and the time of each clustering phase, and the rows
// give the growth of the whole call's time from one length to the next (about
// 2 for a call that grows in proportion).
//
// Each length runs in a child process of its own, so the peak resident size
// of one does not hide the other's; the child hands its time (the best of
// three calls at 1 h, of two at 2 h, one call at 4 h) back through a pipe for
// the growth rows.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "audio/audio_source.h"
#include "engine/api/engine.h"
#include "engine/clustering/clusterer.h"
#include "engine/clustering/clusterer_phases.h"
#include "engine/features/feature_extractor.h"
#include "engine/network/network.h"
#include "support/bench_util.h"
#include "support/decode_paths.h"
#include "zq_quelda.h"

namespace {

using zqbench::Clock;
using zqbench::seconds_since;

constexpr const char *kSection = "long speech, demo model";
constexpr int32_t kRate = 16000;

double mb(double bytes) { return bytes / 1e6; }

// The sample again and again, cut at `seconds`.
std::vector<int16_t> repeated(const std::vector<int16_t> &sample, double seconds)
{
    std::vector<int16_t> pcm(static_cast<size_t>(seconds * kRate));
    for (size_t i = 0; i < pcm.size(); i += sample.size())
        std::copy_n(sample.begin(), std::min(sample.size(), pcm.size() - i),
                    pcm.begin() + static_cast<long>(i));
    return pcm;
}

// The clustering of one call, phase by phase, on its embeddings.
struct Phases {
    double online_s = 0, fold_s = 0, nearest_s = 0, heap_s = 0, min_duration_s = 0;
    int32_t opened = 0, folded = 0, merged = 0, final_count = 0;
    bool heap = false; // the nearest-partner merging met a tie and the heap decided
    bool ok = false;
};

Phases cluster_phases(zq_quelda_t *engine, const std::vector<int16_t> &pcm, double *front_s)
{
    Phases p;
    const auto frames = static_cast<int32_t>(pcm.size() / ZQ_FRAME_LENGTH);
    const int32_t dim = engine->network->weights->output->output_dim;
    std::vector<int16_t> features(static_cast<size_t>(frames) * ZQ_FEATURE_WIDTH);
    std::vector<float> embeddings(static_cast<size_t>(frames) * dim);
    auto start = Clock::now();
    zq_feature_extractor_reset(engine->feature_extractor);
    if (zq_feature_extractor_process_hops(engine->feature_extractor, pcm.data(), 2 * frames,
                                          features.data()) != ZQ_STATUS_SUCCESS)
        return p;
    zq_feature_extractor_reset(engine->feature_extractor);
    zq_network_normalize(engine->network, features.data(), 2 * frames);
    if (zq_network_embed(engine->network, features.data(), frames, embeddings.data()) != ZQ_STATUS_SUCCESS)
        return p;
    *front_s = seconds_since(start);

    zq_clusterer_t *clusterer = engine->clusterer;
    zq_cluster_list_t *list = clusterer->clusters;
    zq_status_t status = zq_clusterer_seed(clusterer, dim);
    start = Clock::now();
    if (status == ZQ_STATUS_SUCCESS)
        status = zq_clusterer_online_pass(clusterer, embeddings.data(), dim, frames);
    p.online_s = seconds_since(start);
    p.opened = list->count - 1;
    start = Clock::now();
    if (status == ZQ_STATUS_SUCCESS) status = zq_clusterer_fold_small(clusterer);
    p.fold_s = seconds_since(start);
    p.folded = list->count - 1;
    bool decided = false;
    start = Clock::now();
    if (status == ZQ_STATUS_SUCCESS) status = zq_clusterer_merge_pass_nearest(clusterer, dim, &decided);
    p.nearest_s = seconds_since(start);
    if (status == ZQ_STATUS_SUCCESS && !decided) {
        p.heap = true;
        start = Clock::now();
        status = zq_clusterer_merge_pass_heap(clusterer, dim);
        p.heap_s = seconds_since(start);
    }
    p.merged = list->count - 1;
    start = Clock::now();
    if (status == ZQ_STATUS_SUCCESS) status = zq_clusterer_min_duration_pass(clusterer, dim, frames);
    p.min_duration_s = seconds_since(start);
    p.final_count = list->count - 1;
    zq_cluster_list_clear(list);
    p.ok = status == ZQ_STATUS_SUCCESS;
    return p;
}

// One call, timed; false when it fails.
bool timed_call(zq_quelda_t *engine, const std::vector<int16_t> &pcm, int32_t *count, double *seconds)
{
    zq_segment_t *segments = nullptr;
    const auto start = Clock::now();
    const zq_status_t status =
        zq_quelda_process(engine, pcm.data(), static_cast<int32_t>(pcm.size()), count, &segments);
    *seconds = seconds_since(start);
    zq_quelda_segments_delete(segments);
    if (status != ZQ_STATUS_SUCCESS)
        std::printf("zq_quelda_process failed: %s\n", zq_status_to_string(status));
    return status == ZQ_STATUS_SUCCESS;
}

// One length: the whole call (the best time of `repeats` calls, the peak
// memory of the first), then the stages on their own. Returns the call's
// seconds, or a negative number on failure.
double run_length(const char *model_path, const std::vector<int16_t> &sample, int hours, int repeats)
{
    const std::vector<int16_t> pcm = repeated(sample, hours * 3600.0);
    zq_quelda_t *engine = nullptr;
    if (zq_quelda_init(model_path, &engine) != ZQ_STATUS_SUCCESS) {
        std::printf("cannot create the engine\n");
        return -1.0;
    }
    const bool peak_known = zqbench::reset_peak_rss();
    const int64_t rss_before = zqbench::proc_status_bytes("VmRSS");
    int32_t count = 0;
    double call_s = 0.0;
    bool ok = timed_call(engine, pcm, &count, &call_s);
    const int64_t hwm = zqbench::proc_status_bytes("VmHWM");
    for (int r = 1; ok && r < repeats; ++r) {
        int32_t again = 0;
        double seconds = 0.0;
        ok = timed_call(engine, pcm, &again, &seconds) && again == count;
        call_s = std::min(call_s, seconds);
    }
    if (!ok) {
        zq_quelda_delete(engine);
        return -1.0;
    }
    double front_s = 0.0;
    const Phases p = cluster_phases(engine, pcm, &front_s);
    zq_quelda_delete(engine);
    if (!p.ok) {
        std::printf("a stage failed\n");
        return -1.0;
    }

    const double clustering_s = p.online_s + p.fold_s + p.nearest_s + p.heap_s + p.min_duration_s;
    const std::string length = std::to_string(hours) + " h";
    std::printf("%s of repeated speech (%zu frames): %d segments\n", length.c_str(),
                pcm.size() / ZQ_FRAME_LENGTH, count);
    std::printf("  whole call        %8.2f s  %6.0fx real time\n", call_s, hours * 3600.0 / call_s);
    std::printf("  features+network  %8.2f s (on their own)\n", front_s);
    std::printf("  clustering        %8.2f s (on its own), %.1f%% of the call\n", clustering_s,
                100.0 * clustering_s / call_s);
    std::printf("    online pass %.2f s opens %d speaker clusters; folding %.2f s leaves %d\n", p.online_s,
                p.opened, p.fold_s, p.folded);
    std::printf("    merging: nearest partners %.2f s, %s; %d clusters after merging\n", p.nearest_s,
                p.heap ? "could not decide (a tie), the candidate heap did" : "decided alone", p.merged);
    if (p.heap) std::printf("    merging with the candidate heap %.2f s\n", p.heap_s);
    std::printf("    minimum duration %.2f s leaves %d speaker clusters\n", p.min_duration_s, p.final_count);
    zqbench::row(kSection, length + ": whole call, s", call_s, "%.2f", "-");
    zqbench::row(kSection, length + ": clustering share of the call", 100.0 * clustering_s / call_s,
                 "%.1f %%", hours >= 4 ? "< 25 %" : "-");
    zqbench::row_text(kSection, length + ": merging decided by",
                      p.heap ? "candidate heap (tie)" : "nearest partners", "-");
    if (peak_known && rss_before >= 0 && hwm >= 0) {
        std::printf(
            "  peak memory of the call: %.1f MB over the resident size before it (the samples, %.1f MB)\n",
            mb(static_cast<double>(hwm - rss_before)), mb(2.0 * static_cast<double>(pcm.size())));
        zqbench::row(kSection, length + ": peak memory of the call, MB",
                     mb(static_cast<double>(hwm - rss_before)), "%.0f", "-");
    } else {
        std::printf("  peak memory of the call: not measurable here (no /proc/self/clear_refs)\n");
        zqbench::row_text(kSection, length + ": peak memory of the call, MB", "not measurable", "-");
    }
    return call_s;
}

// Runs one length in a child process; its time comes back through a pipe.
double in_child(const char *model_path, const std::vector<int16_t> &sample, int hours, int repeats)
{
    int fds[2];
    if (pipe(fds) != 0) return -1.0;
    std::fflush(stdout);
    const pid_t child = fork();
    if (child < 0) {
        close(fds[0]);
        close(fds[1]);
        return -1.0;
    }
    if (child == 0) {
        close(fds[0]);
        const double seconds = run_length(model_path, sample, hours, repeats);
        std::fflush(stdout);
        const bool sent = write(fds[1], &seconds, sizeof seconds) == static_cast<ssize_t>(sizeof seconds);
        _exit(seconds >= 0.0 && sent ? 0 : 1);
    }
    close(fds[1]);
    double seconds = -1.0;
    if (read(fds[0], &seconds, sizeof seconds) != static_cast<ssize_t>(sizeof seconds)) seconds = -1.0;
    close(fds[0]);
    int wstatus = 0;
    if (waitpid(child, &wstatus, 0) != child || !WIFEXITED(wstatus) || WEXITSTATUS(wstatus) != 0) return -1.0;
    return seconds;
}

} // namespace

int main()
{
    const std::string demo = std::string(ZQ_SOURCE_DIR) + "/models/demo.zq";
    const std::string sample_path = std::string(ZQ_SOURCE_DIR) + "/samples/conversation.mp3";
    std::printf("zq_quelda_process on hours of repeated speech, %s\nmodel: %s\n",
                zqbench::cpu_model().c_str(), demo.c_str());
    zq_log_disable();
    // The sample decoded as zq_quelda_process_file decodes it.
    const zqtest::DecodedFile decoded = zqtest::decode_file(sample_path, ZQ_LENGTH_STATED);
    const std::vector<int16_t> &sample = decoded.samples;
    if (decoded.status != ZQ_STATUS_SUCCESS || sample.empty()) {
        std::printf("cannot decode %s\n", sample_path.c_str());
        return 1;
    }
    std::printf("audio: %s decoded (%zu samples, %.2f s at 16 kHz), repeated back to back\n",
                sample_path.c_str(), sample.size(), static_cast<double>(sample.size()) / kRate);

    struct Length {
        int hours;
        int repeats;
    };
    std::vector<Length> lengths = {{1, 3}, {2, 2}};
    const char *four_hours = std::getenv("ZQ_BENCH_4H");
    if (four_hours && std::string(four_hours) == "1") {
        lengths.push_back({4, 1});
    } else {
        std::printf("(the 4-hour call is skipped; set ZQ_BENCH_4H=1 to run it)\n");
        zqbench::row_text(kSection, "4 h: whole call, s", "skipped (ZQ_BENCH_4H=1)", "-");
    }
    int status = 0;
    double previous = -1.0;
    for (size_t i = 0; i < lengths.size(); ++i) {
        std::printf("\n");
        const double seconds = in_child(demo.c_str(), sample, lengths[i].hours, lengths[i].repeats);
        if (seconds < 0.0) status = 1;
        if (i > 0 && previous > 0.0 && seconds > 0.0) {
            const int from = lengths[i - 1].hours, to = lengths[i].hours;
            std::printf("time grows %.2fx from %d h to %d h\n", seconds / previous, from, to);
            zqbench::row(kSection,
                         "time growth " + std::to_string(from) + " h to " + std::to_string(to) + " h, x",
                         seconds / previous, "%.2f", "-");
        }
        previous = seconds;
    }
    return status;
}
