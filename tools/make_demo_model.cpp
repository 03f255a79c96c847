// zq-make-demo-model: writes the demo model (models/demo.zq) from reasoned
// weights, without any training. It tells voices apart by their pitch
// register: where the fundamental sits among the lowest mel bands, averaged
// over about a second of speech.
//
//   CMVN     subtracts the average log-mel level of speech per band, lowered
//            by `gate_decades`, so that a feature reads "decades above the
//            speech gate", and scales it by `cmvn_scale`.
//   layer 0  fast (input gate near 1, so no memory). Every unit has the
//            speech gate o = sigmoid(loudness) as its output gate: in
//            silence every output is 0 whatever the noise spectrum. Two
//            presence units have a constant candidate; the others have
//            g = tanh of a zero-sum contrast between the mean levels of two
//            band regions, which loudness does not change.
//   layer 1  slow: a presence unit and one unit per contrast, each a leaky
//            average of its layer-0 unit. The input gate is small in speech
//            (memory of about a second) and larger in silence, where the
//            average decays to 0 within a pause of half a second or so but
//            bridges the short gaps between words and sentences.
//   output   a constant (bias only), the presence and the contrasts. Silence
//            gives the constant alone, which is the reference embedding;
//            speech points away from it in a direction set by the voice.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "audio/audio_source.h"
#include "engine/api/engine.h"
#include "engine/features/cmvn.h"
#include "engine/features/feature_extractor.h"
#include "engine/features/log10.h"
#include "engine/features/mel.h"
#include "engine/network/network.h"
#include "model_writer/model_writer.h"
#include "zq_quelda.h"

namespace {

// Average log-mel level of speech per band (Q10, 1024 per decade of band
// energy), measured with `zq-make-demo-model --measure` over eight espeak-ng
// voices that appear nowhere else (scripts/measure_speech_levels.sh).
constexpr int16_t kSpeechLevel[ZQ_NUM_MEL_BANDS] = {
    -8897, -7823, -7386, -6580, -6310, -6359, -6118, -5801, -5917, -6238,
    -6489, -6769, -7142, -7321, -7226, -7228, -7021, -6713, -6602, -6481,
    -6458, -6499, -6409, -6015, -5686, -5690, -5751, -5484, -5422, -5517,
    -5535, -6025, -6495, -6686, -6969, -7157, -6880, -6439, -6204, -6474,
};

// A band region, first and last band included.
struct Region {
    int first;
    int last;
};

// One spectral-shape unit: the mean level of `high` minus that of `low`, in
// decades, is the argument of the candidate's tanh.
struct Contrast {
    Region high;
    Region low;
};

// Layer-0 presence units: the slow gate reads both, so that it can span
// from the silence rate to the speech rate with Q7 weights.
constexpr int kPresenceUnits = 2;

// Every choice of the model. The defaults make models/demo.zq; the options of
// the program change them for experiments.
struct Design {
    float gate_decades = 3.0f;      // speech gate: 30 dB below the average speech level
    float gate_gain = 3.0f;         // gate pre-activation per decade of loudness
    float cmvn_scale = 0.5f;        // normalised feature per decade of band level
    float slow_speech_rate = 0.03f; // layer-1 input gate in speech (memory ~33 frames)
    float slow_silence_rate = 0.2f; // layer-1 input gate in silence (memory ~5 frames)
    float constant = 0.2f;          // first embedding value
    float presence_weight = 0.25f;  // share of the presence unit in the embedding
    float contrast_weight = 1.0f;   // share of each contrast unit
    std::vector<Contrast> contrasts = {
        {{0, 0}, {4, 8}}, // below 90 Hz (a low fundamental) against 190-590 Hz
        {{1, 1}, {2, 3}}, // 30-150 Hz against 90-250 Hz: which of the two holds F0
        {{2, 3}, {4, 8}}, // 90-250 Hz (a high fundamental) against 190-590 Hz
    };
    int32_t window_length = 512; // frames (16 s)
    int32_t window_margin = 64;  // frames of context kept on each side of a seam
    // Same-voice turns lie within 0.02 of each other, a low and a high voice
    // 0.2 or more apart, one voice's words within about 0.1.
    float merge_threshold = 0.12f;
    float reassign_threshold = 0.12f;
    float online_threshold = 0.06f;
    float reference_threshold = 0.15f; // speech lies 0.3 or more from silence
};

int8_t q7(double v)
{
    const long r = std::lround(v * 128.0);
    return static_cast<int8_t>(r > 127 ? 127 : (r < -128 ? -128 : r));
}

// Two biases (input and recurrent matrix) that add up to the pre-activation
// z: each bias b adds b / 128.
void split_bias(double z, int8_t &a, int8_t &b)
{
    long total = std::lround(z * 128.0);
    total = total > 254 ? 254 : (total < -256 ? -256 : total);
    a = static_cast<int8_t>(total / 2);
    b = static_cast<int8_t>(total - total / 2);
}

// Weights of one contrast over the 80 features of a frame (two hops of 40,
// each hop half the weight), rounded to Q7 so that they still add up to
// exactly 0 and loudness cannot leak into the contrast.
std::vector<int8_t> contrast_row(const Contrast &c, double scale)
{
    std::vector<double> w(ZQ_FEATURE_WIDTH, 0.0);
    auto add = [&](const Region &r, double sign) {
        const double each = sign / (r.last - r.first + 1) / scale / 2.0;
        for (int b = r.first; b <= r.last; ++b) {
            w[b] += each;
            w[b + ZQ_NUM_MEL_BANDS] += each;
        }
    };
    add(c.high, 1.0);
    add(c.low, -1.0);
    std::vector<int8_t> row(ZQ_FEATURE_WIDTH);
    long sum = 0;
    for (int k = 0; k < ZQ_FEATURE_WIDTH; ++k) {
        row[k] = q7(w[k]);
        sum += row[k];
    }
    // Move the sum to zero one step at a time, on the weights whose
    // rounding was furthest in the direction of the excess.
    while (sum != 0) {
        const int step = sum > 0 ? -1 : 1;
        int best = -1;
        double best_error = 0.0;
        for (int k = 0; k < ZQ_FEATURE_WIDTH; ++k) {
            if (row[k] == 0 || row[k] == (step > 0 ? 127 : -128)) continue;
            const double error = (row[k] - w[k] * 128.0) * -step;
            if (best < 0 || error > best_error) {
                best = k;
                best_error = error;
            }
        }
        if (best < 0) break; // every weight saturated: cannot happen with these regions
        row[best] = static_cast<int8_t>(row[best] + step);
        sum += step;
    }
    return row;
}

void set_row(zqtools::Matrix &m, int row, const std::vector<int8_t> &weights)
{
    for (int k = 0; k < m.input_dim; ++k) m.weights[static_cast<size_t>(row) * m.input_dim + k] = weights[k];
}

int8_t &weight(zqtools::Matrix &m, int row, int input)
{
    return m.weights[static_cast<size_t>(row) * m.input_dim + input];
}

zqtools::Model build(const Design &d)
{
    zqtools::Model model;
    const int contrasts = static_cast<int>(d.contrasts.size());
    const int16_t scale_q10 = static_cast<int16_t>(std::lround(d.cmvn_scale * 1024.0));
    for (int b = 0; b < ZQ_NUM_MEL_BANDS; ++b) {
        model.cmvn_mean.push_back(static_cast<int16_t>(kSpeechLevel[b] - std::lround(d.gate_decades * 1024.0)));
        model.cmvn_scale.push_back(scale_q10);
    }

    // Layer 0: two presence units (a constant candidate), then one unit per
    // contrast; gate blocks [i, g, o] of `fast_units` rows each.
    const int fast_units = kPresenceUnits + contrasts;
    zqtools::Layer fast{zqtools::zero_matrix(ZQ_FEATURE_WIDTH, 3 * fast_units),
                        zqtools::zero_matrix(fast_units, 3 * fast_units)};
    const int8_t loudness = q7(d.gate_gain / (ZQ_FEATURE_WIDTH * d.cmvn_scale));
    for (int u = 0; u < fast_units; ++u) {
        split_bias(2.0, fast.input.bias[u], fast.recurrent.bias[u]); // i near 1: no memory
        if (u < kPresenceUnits)
            split_bias(2.0, fast.input.bias[fast_units + u], fast.recurrent.bias[fast_units + u]);
        else
            set_row(fast.input, fast_units + u, contrast_row(d.contrasts[u - kPresenceUnits], d.cmvn_scale));
        for (int k = 0; k < ZQ_FEATURE_WIDTH; ++k) weight(fast.input, 2 * fast_units + u, k) = loudness; // o
    }

    // Layer 1: a presence unit and one unit per contrast, each following
    // its layer-0 unit with a leaky average. The input gate falls from the
    // silence rate to the speech rate as the presence rises (each presence
    // unit gives about 1.5 in speech, both directions summed).
    const int slow_units = 1 + contrasts;
    zqtools::Layer slow{zqtools::zero_matrix(fast_units, 3 * slow_units),
                        zqtools::zero_matrix(slow_units, 3 * slow_units)};
    const double z_silence = std::log(d.slow_silence_rate / (1.0 - d.slow_silence_rate));
    const double z_speech = std::log(d.slow_speech_rate / (1.0 - d.slow_speech_rate));
    const int8_t presence_to_gate = q7((z_speech - z_silence) / (1.5 * kPresenceUnits));
    for (int u = 0; u < slow_units; ++u) {
        split_bias(z_silence, slow.input.bias[u], slow.recurrent.bias[u]);
        for (int p = 0; p < kPresenceUnits; ++p) weight(slow.input, u, p) = presence_to_gate;
        const int source = u == 0 ? 0 : kPresenceUnits + u - 1;
        weight(slow.input, slow_units + u, source) = 127; // g follows its layer-0 unit
        split_bias(2.0, slow.input.bias[2 * slow_units + u], slow.recurrent.bias[2 * slow_units + u]); // o
    }
    model.forward = {fast, slow};
    model.backward = {fast, slow};

    // Output: the constant, the presence, the contrasts.
    model.output = zqtools::zero_matrix(slow_units, 1 + slow_units);
    model.output.bias[0] = q7(d.constant);
    weight(model.output, 1, 0) = q7(d.presence_weight);
    for (int c = 0; c < contrasts; ++c)
        weight(model.output, 2 + c, 1 + c) = q7(d.contrast_weight);

    model.window_length = d.window_length;
    model.window_margin = d.window_margin;
    model.merge_threshold = d.merge_threshold;
    model.reassign_threshold = d.reassign_threshold;
    model.online_threshold = d.online_threshold;
    model.reference_threshold = d.reference_threshold;
    model.reference.assign(1 + slow_units, 0.0f);
    model.reference[0] = 1.0f;
    return model;
}

// Embeddings of `pcm` with the engine's own front end and network.
bool embed(zq_quelda_t *engine, const std::vector<int16_t> &pcm, std::vector<float> &embeddings, int32_t &dim)
{
    const int32_t frames = static_cast<int32_t>(pcm.size() / ZQ_FRAME_LENGTH);
    if (frames < 1) return false;
    std::vector<int16_t> features(static_cast<size_t>(frames) * ZQ_FEATURE_WIDTH);
    zq_feature_extractor_reset(engine->feature_extractor);
    for (int32_t t = 0; t < frames; ++t) {
        const int16_t *frame = pcm.data() + static_cast<size_t>(t) * ZQ_FRAME_LENGTH;
        int16_t *row = features.data() + static_cast<size_t>(t) * ZQ_FEATURE_WIDTH;
        if (zq_feature_extractor_process(engine->feature_extractor, frame, row) != ZQ_STATUS_SUCCESS ||
            zq_feature_extractor_process(engine->feature_extractor, frame + ZQ_HOP_LENGTH,
                                         row + ZQ_NUM_MEL_BANDS) != ZQ_STATUS_SUCCESS)
            return false;
    }
    zq_feature_extractor_reset(engine->feature_extractor);
    zq_network_normalize(engine->network, features.data(), 2 * frames);
    dim = engine->network->weights->output->output_dim;
    embeddings.assign(static_cast<size_t>(frames) * dim, 0.0f);
    return zq_network_embed(engine->network, features.data(), frames, embeddings.data()) == ZQ_STATUS_SUCCESS;
}

// Writes the model with the embedding that the network itself gives to
// digital silence as its reference.
bool write_model(zqtools::Model model, const std::string &path)
{
    if (!zqtools::write_file(path, zqtools::serialize(model))) return false;
    zq_quelda_t *engine = nullptr;
    if (zq_quelda_init(path.c_str(), &engine) != ZQ_STATUS_SUCCESS) {
        std::fprintf(stderr, "zq-make-demo-model: the engine refuses the model\n");
        return false;
    }
    std::vector<float> embeddings;
    int32_t dim = 0;
    const std::vector<int16_t> silence(64 * ZQ_FRAME_LENGTH, 0);
    const bool ok = embed(engine, silence, embeddings, dim);
    zq_quelda_delete(engine);
    if (!ok) return false;
    model.reference.assign(embeddings.begin(), embeddings.begin() + dim);
    return zqtools::write_file(path, zqtools::serialize(model));
}

bool read_audio(const char *path, std::vector<int16_t> &pcm)
{
    zq_audio_source_t *source = nullptr;
    if (zq_audio_source_open(path, &source) != ZQ_STATUS_SUCCESS) return false;
    pcm.assign(static_cast<size_t>(zq_audio_source_length(source)), 0);
    const zq_status_t status = zq_audio_source_read(source, static_cast<int32_t>(pcm.size()), pcm.data());
    zq_audio_source_delete(source);
    return status == ZQ_STATUS_SUCCESS;
}

// Prints the average log-mel level per band over the loud hops of the files
// (mean over bands above -10000, about 50 dB below full scale).
int measure(int count, char **paths)
{
    zq_feature_extractor_t *extractor = nullptr;
    if (zq_feature_extractor_create(ZQ_HOP_LENGTH, &extractor) != ZQ_STATUS_SUCCESS) return 1;
    std::vector<double> sum(ZQ_NUM_MEL_BANDS, 0.0);
    long hops = 0;
    for (int f = 0; f < count; ++f) {
        std::vector<int16_t> pcm;
        if (!read_audio(paths[f], pcm)) {
            std::fprintf(stderr, "zq-make-demo-model: cannot read %s\n", paths[f]);
            zq_feature_extractor_free(extractor);
            return 1;
        }
        zq_feature_extractor_reset(extractor);
        int16_t features[ZQ_NUM_MEL_BANDS];
        for (size_t at = 0; at + ZQ_HOP_LENGTH <= pcm.size(); at += ZQ_HOP_LENGTH) {
            if (zq_feature_extractor_process(extractor, pcm.data() + at, features) != ZQ_STATUS_SUCCESS) continue;
            double level = 0.0;
            for (int16_t v : features) level += v;
            if (level / ZQ_NUM_MEL_BANDS < -10000.0) continue;
            for (int b = 0; b < ZQ_NUM_MEL_BANDS; ++b) sum[b] += features[b];
            ++hops;
        }
    }
    zq_feature_extractor_free(extractor);
    if (hops == 0) return 1;
    std::printf("// %ld hops\n", hops);
    for (int b = 0; b < ZQ_NUM_MEL_BANDS; ++b)
        std::printf("%ld,%s", std::lround(sum[b] / hops), (b % 10 == 9) ? "\n" : " ");
    return 0;
}

void usage(FILE *to)
{
    std::fprintf(to, "usage: zq-make-demo-model OUTPUT.zq [--NAME VALUE]...\n"
                     "       zq-make-demo-model --measure AUDIO...\n"
                     "Writes the hand-designed demo model (the defaults make models/demo.zq), or prints\n"
                     "the average speech level per band of the loud hops of the audio files.\n"
                     "Options for experiments: --gate-decades --gate-gain --cmvn-scale --speech-rate\n"
                     "--silence-rate --constant --presence --contrast --merge --reassign --online\n"
                     "--reference\n");
}

} // namespace

int main(int argc, char **argv)
{
    if (argc >= 2 && std::string(argv[1]) == "--measure") return measure(argc - 2, argv + 2);
    if (argc < 2 || argv[1][0] == '-' || argc % 2 != 0) {
        usage(stderr);
        return 2;
    }
    Design design;
    struct Knob {
        const char *name;
        float *value;
    } knobs[] = {
        {"gate-decades", &design.gate_decades},       {"gate-gain", &design.gate_gain},
        {"cmvn-scale", &design.cmvn_scale},           {"speech-rate", &design.slow_speech_rate},
        {"silence-rate", &design.slow_silence_rate},  {"constant", &design.constant},
        {"presence", &design.presence_weight},        {"contrast", &design.contrast_weight},
        {"merge", &design.merge_threshold},           {"reassign", &design.reassign_threshold},
        {"online", &design.online_threshold},         {"reference", &design.reference_threshold},
    };
    for (int i = 2; i + 1 < argc; i += 2) {
        bool known = false;
        for (Knob &knob : knobs) {
            if (std::string("--") + knob.name == argv[i]) {
                *knob.value = std::strtof(argv[i + 1], nullptr);
                known = true;
            }
        }
        if (!known) {
            usage(stderr);
            return 2;
        }
    }
    if (!write_model(build(design), argv[1])) {
        std::fprintf(stderr, "zq-make-demo-model: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
