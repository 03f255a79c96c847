// Speed of the network: embeddings of 10 minutes of audio (18750 frames)
// with the benchmark model (2 layers, hidden 128, embedding 64, window 200,
// margin 10, random weights from a fixed seed), on one core, per kernel path.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "engine/api/engine.h"
#include "engine/kernels/kernels.h"
#include "engine/network/network.h"
#include "model_records.h"
#include "model_writer/model_writer.h"

namespace {

constexpr int32_t kFrames = 18750; // 600 s of 512-sample frames at 16 kHz
// Evaluates to 600.0 seconds, the numerator of every "x real time" figure printed below.
constexpr double kAudioSeconds = kFrames * 512.0 / 16000.0;
// Each kernel path is timed this many times and only its fastest run is reported.
constexpr int kRepeats = 5;

// Integer multiply-adds of one window of n frames: both directions of every
// layer (input and recurrent projections) and the output projection.
int64_t window_macs(const zqtools::Model &model, int64_t n)
{
    // For each of the two directions and each layer, a window of n frames costs n times the input
    // and the recurrent matrix sizes.
    int64_t macs = 0;
    for (const auto *direction : {&model.forward, &model.backward})
        for (const zqtools::Layer &layer : *direction)
            macs += n * (int64_t{layer.input.input_dim} * layer.input.output_dim +
                         int64_t{layer.recurrent.input_dim} * layer.recurrent.output_dim);
    // The output projection is counted once per frame, not once per direction.
    return macs + n * model.output.input_dim * model.output.output_dim;
}

// The same windows as zq_network_embed, overlaps included.
int64_t embed_macs(const zqtools::Model &model, int64_t frames)
{
    // With w = 200, b = 10 and 18750 frames, the first window covers frames 0 to 200. Each later
    // window starts 2*b = 20 frames before the previous end and advances 180 frames. The last one
    // starts at 18720 and is clipped from 200 to 30 frames, so 104 full windows and one of 30
    // frames are counted.
    const int64_t w = model.window_length, b = model.window_margin;
    int64_t macs = window_macs(model, std::min(w, frames));
    // When frames <= w, the first window already covers everything and the loop never runs.
    for (int64_t end = w; end < frames;) {
        const int64_t start = end - 2 * b, nominal = start + w;
        macs += window_macs(model, std::min(nominal, frames) - start);
        // Stops after the clipped window that reaches the last frame.
        if (nominal >= frames) break;
        end = nominal;
    }
    return macs;
}

} // namespace

int main()
{
    const zqtools::Shape shape; // 2 layers, hidden 128, embedding 64, window 200, margin 10
    zqtest::NetworkRecords records(zqtools::random_model(shape, 20240601));
    zq_network_t *network = nullptr;
    // Exits before any timing when the network cannot be built from the records.
    if (zq_network_create(records.weights(), &network) != ZQ_STATUS_SUCCESS) {
        std::fprintf(stderr, "cannot create the network\n");
        return 1;
    }
    // A fixed seed gives every kernel path the same 80 features per frame, each between -3000 and
    // 3000.
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> value(-3000, 3000);
    std::vector<int16_t> features(static_cast<size_t>(kFrames) * 80);
    for (auto &v : features) v = static_cast<int16_t>(value(rng));
    const int32_t dim = shape.embedding;
    // The multiply-add count comes from the model's shapes and the windowing, not from a
    // measurement.
    const double macs = static_cast<double>(embed_macs(records.model(), kFrames));

    std::printf("network: %d layers, hidden %d, embedding %d, window %d, margin %d\n", shape.num_layers,
                shape.hidden, shape.embedding, shape.window_length, shape.window_margin);
    std::printf("input: %d frames = %.0f s of audio; %.3g integer multiply-adds per run\n", kFrames, kAudioSeconds,
                macs);
    std::printf("%-8s %10s %14s %14s %s\n", "path", "time (s)", "x real time", "GMAC/s", "");

    std::vector<float> reference;
    // Kept so the default row can be marked and the selection restored after the loop.
    const int32_t best = zq_kernels_best_level();
    int status = 0;
    for (int32_t level = 0; level < ZQ_KERNEL_LEVEL_COUNT; ++level) {
        // A level this processor cannot run is skipped.
        if (!zq_kernels_select(level)) continue;
        std::vector<float> embeddings(static_cast<size_t>(kFrames) * dim);
        double fastest = 1e30;
        for (int r = 0; r < kRepeats; ++r) {
            const auto t0 = std::chrono::steady_clock::now();
            if (zq_network_embed(network, features.data(), kFrames, embeddings.data()) != ZQ_STATUS_SUCCESS) {
                std::fprintf(stderr, "embedding failed\n");
                return 1;
            }
            const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - t0;
            fastest = std::min(fastest, elapsed.count());
        }
        const char *note = "";
        // The first path that runs becomes the reference. Every later path must match it bit for
        // bit; a mismatch flags the row and makes the exit status 1.
        if (reference.empty()) {
            reference = embeddings;
        } else if (std::memcmp(reference.data(), embeddings.data(), reference.size() * sizeof(float)) != 0) {
            note = "  RESULTS DIFFER FROM GENERIC";
            status = 1;
        }
        // A fastest run of 0.5 s gives 600 / 0.5 = 1200x real time and macs / 0.5 / 1e9 GMAC/s.
        std::printf("%-8s %10.4f %14.0f %14.2f%s%s\n", zq_kernels().name, fastest, kAudioSeconds / fastest,
                    macs / fastest / 1e9, level == best ? "  (default)" : "", note);
    }
    // Leaves the global kernel selection at the best level once the loop is done.
    zq_kernels_select(best);
    zq_network_free(network);
    return status;
}
