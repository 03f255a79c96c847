// zq-make-demo-model: writes the demo model (models/demo.zq) from its design
// and two fitted files (scripts/make_demo_model.sh makes them with
// tools/corpus/fit_demo_model.py), and dumps what the engine computes from
// audio for that fitting.
//
//   CMVN     subtracts the average log-mel level of speech per band, lowered
//            by `gate_decades`, so that a feature reads "decades above the
//            gate level", and scales it by `cmvn_scale`.
//   layer 0  the speech gate and the spectral units. Level units follow the
//            mean level of 300-800 Hz; floor units follow the same level down
//            at once and up slowly, so they hold the recording's noise floor.
//            Every speech-bearing unit has as its output gate the level of
//            the previous frame above the floor (less a margin): steady noise
//            of any level and colour keeps it shut. With --floor-units the
//            floor is a closed loop instead: floor units whose candidate is
//            the level less what they hold, and level units that read the
//            level less the floor, so that the gate hears the level over the
//            floor alone, not the recording level (--below-units and
//            --floor-climb let the floor climb after a drop; --silent-units
//            hold it where it is through digital silence; --floor-offset
//            lets it settle below a steady level; --silence-shut shuts the
//            layer-1 outputs far below the floor; --ceiling-units add a
//            ceiling, the recording's loud level in closed loop, and shut
//            the gate for sound far below it; --dip-units instead average
//            how often the level dips that far, and "too few dips" units
//            take from the hangover and the gate where it seldom does, as
//            in music; --detector reads a trained speech detector: units
//            over the band shape and the level over the floor whose logit
//            drives the gate and the hangover, or with --shut-units only
//            shuts them, through units whose output gate reads it).
//            Presence units have a
//            constant candidate; hangover units (--hangover-units) follow
//            the level over the floor slowly, so that they hold "speech"
//            through short pauses; each spectral unit has the tanh of a
//            weighted sum of band levels (from --units: level-free band
//            shapes and trained units). Constant units supply recurrent
//            biases beyond the Q7 range.
//   layer 1  slow: a presence unit and one unit for each spectral unit, each a
//            leaky average of its layer-0 unit, over seconds in speech and a
//            few frames in silence; its input gate reads the presence or the
//            hangover units. With --centre-rate, a second block averages the
//            same units over the speech of the whole recording (holding
//            through silence), so that the output can measure each turn
//            against the recording's own mean voice.
//   output   rows fitted on the layer-1 outputs (from --output): a
//            silence dimension and the discriminant directions between
//            voices. Silence gives the biases alone: the reference embedding.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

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

// A bias and its weights. A spectral-shape unit of layer 0: its candidate is
// tanh(bias + sum over bands of weight[b] x the band's level in decades above
// the gate level). An output row: bias, then one weight per layer-1 unit
// (presence first).
struct WeightedRow {
    double bias = 0.0;
    std::vector<double> weights;
};

// Every choice of the model. The defaults, the options of
// scripts/demo_model_choices.sh and the files given with --units and
// --output make models/demo.zq; other options are for experiments.
struct Design {
    float gate_decades = 3.0f;       // CMVN: levels counted from 30 dB below the average speech level
    float cmvn_scale = 0.25f;        // normalised feature per decade of band level
    Region level = {8, 14};          // bands whose mean level the gate follows (300-800 Hz)
    int trackers = 32;               // copies of the level and floor units
    int below_units = 0;             // with a closed-loop floor: units that say the level is below the
                                     // floor; with them the floor falls at once below the level and
                                     // otherwise climbs at `floor_climb`, however far above the level is
    float floor_climb = 0.002f;      // the floor's input gate while the level is not below it
    int silent_units = 0;            // with a closed-loop floor: units that open in digital silence (no
                                     // energy at all in the level bands) and hold the floor where it is
    float floor_offset = 0.0f;       // decades below a steady level where a closed-loop floor settles
    float digital_shut = 0.0f;       // weight of the digital-silence units in the output gates of layer 1,
                                     // which then shut in digital silence
    int ceiling_units = 0;           // with a closed-loop floor: units that hold the recording's loud level
                                     // (closed loop at ceiling_gain; up in a few frames, down slowly)
    int over_units = 16;             // units that read the level over the ceiling: its input gate
    int near_units = 32;             // units that read the level over the ceiling less ceiling_drop: the
                                     // speech gate shuts for sound that far below the loud level
    float ceiling_gain = 0.9f;       // tanh(gain x (level - ceiling_centre)) per decade
    float ceiling_centre = -1.5f;    // decades above the gate level; also where the ceiling starts
    float ceiling_drop = 3.0f;       // decades below the ceiling where the speech gate shuts
    float ceiling_rise = 0.1f;       // share of the way to the level the ceiling moves per frame a decade below it
    float ceiling_fall = 0.002f;     // the same at the ceiling (below it, less still)
    int dip_units = 0;               // with a ceiling: averages of "the level lies ceiling_drop below the
                                     // ceiling" (the near units' sign); the near units then leave the gate
    int nodip_units = 4;             // units that say "too few dips" (no memory)
    float dip_rate = 0.05f;          // input gate of the dip averages
    float dip_centre = 0.2f;         // share of dip frames where the "too few dips" units change sign
    float dip_gain = 4.0f;           // their pre-activation per unit share of dip frames
    float dip_hangover = 4.0f;       // what "too few dips" takes from the hangover candidate
    float dip_gate = 0.0f;           // and from the speech gate
    int floor_units = 0;             // 0: the floor units are level trackers of their own and the gate
                                     // compares the two; N: N floor units track the level in closed loop
                                     // and the level units read the level over that floor (level-free)
    int presence_units = 2;          // layer-0 presence units: the slow gate reads them all, so that it
                                     // spans from the silence rate to the speech rate with Q7 weights
    int hangover_units = 0;          // layer-0 units that hold "speech" through short gaps; when there
                                     // are any, the slow gate reads them instead of the presence
    float hangover_rate = 0.15f;     // their input gate: how fast they follow the speech gate
    float hangover_margin = 6.0f;    // their candidate: the level-over-floor sum less this margin
    int constants = 6;               // constant units (recurrent biases beyond the Q7 bias range)
    float track_gain = 0.3f;         // level and floor candidates: tanh(gain x (level - centre))
    float track_centre = 3.0f;       // decades; also where the floor starts
    float level_rate = 0.88f;        // input gate of the level units: how fast they follow the frame
    float floor_rise = -4.5f;        // floor input gate pre-activation while the level is above it
    float gate_margin = 6.0f;        // gate pre-activation taken off the level-over-floor sum
    float slow_speech_rate = 0.015f; // layer-1 input gate in speech (memory ~2 s)
    float slow_silence_rate = 0.2f;  // layer-1 input gate in silence (memory ~5 frames)
    float silence_shut = 0.0f;       // with a closed-loop floor: weight of the level over the floor in the
                                     // output gates of layer 1, which shut as the level falls far below the
                                     // floor (digital silence) instead of fading over the averages' memory
    float centre_rate = 0.0f;        // layer-1 recording averages: input gate in speech (0: none)
    float centre_hold = 0.0001f;     // their input gate in silence: they hold what speech gave them
    float reference_constant = 0.5f; // first embedding value of the probe model
    std::vector<WeightedRow> units;
    std::vector<WeightedRow> detector; // trained speech detector (--detector): for each unit its input,
                                       // candidate and output gate rows (bias, then the weight of each
                                       // level unit, 40 per-band weights per decade, one weight per
                                       // detector unit), then a last row: its constant and the weight of
                                       // each unit in its logit, which then drives the gate and hangover
    float detector_gate = 0.0f;        // added to the detector's logit in the speech gate
    float detector_hangover = 0.0f;    // and in the hangover candidate
    float detector_mix = 0.0f;         // 0: the logit replaces the level over the floor; 1: it is added to it
    int shut_units = 0;                // with a detector: units that only shut the gate and the hangover
                                       // (open as the logit, plus detector_gate, falls below zero), beside
                                       // the level over the floor; the logit then drives nothing else
    std::vector<WeightedRow> output; // empty: the probe output (constant, then every layer-1 unit)
    int32_t window_length = 512;   // frames (16 s)
    int32_t window_margin = 64;    // frames of context kept on each side of a seam
    float merge_threshold = 0.12f;
    float reassign_threshold = 0.12f;
    float online_threshold = 0.06f;
    float reference_threshold = 0.15f;
};

const double kSigmoid2 = 0.8807970779778823; // sigmoid(2): a gate held open by a pre-activation of 2
// Output of a constant unit (i = o = sigmoid(2), g = tanh(2)) once settled.
const double kConstantOutput = kSigmoid2 * std::tanh(std::tanh(2.0));

// The pre-activation at which a sigmoid gate stands at p.
double logit(double p) { return std::log(p / (1.0 - p)); }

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

void set_row(zqtools::Matrix &m, int row, const std::vector<int8_t> &weights)
{
    for (int k = 0; k < m.input_dim; ++k) m.weights[static_cast<size_t>(row) * m.input_dim + k] = weights[k];
}

int8_t &weight(zqtools::Matrix &m, int row, int input)
{
    return m.weights[static_cast<size_t>(row) * m.input_dim + input];
}

// Weights over the 80 features of a frame for per-band weights given per
// decade: each hop gets half, divided by the CMVN scale.
std::vector<int8_t> band_row(const std::vector<double> &per_band, double scale)
{
    std::vector<int8_t> row(ZQ_FEATURE_WIDTH);
    for (int b = 0; b < ZQ_NUM_MEL_BANDS; ++b) {
        const double w = per_band[b] / scale / 2.0;
        row[b] = q7(w);
        row[b + ZQ_NUM_MEL_BANDS] = q7(w);
    }
    return row;
}

// Per-band weights of the level that the gate follows, per decade.
std::vector<double> level_weights(const Design &d, double gain)
{
    std::vector<double> w(ZQ_NUM_MEL_BANDS, 0.0);
    for (int b = d.level.first; b <= d.level.last; ++b) w[b] = gain / (d.level.last - d.level.first + 1);
    return w;
}

// Units of the trained detector: three rows each, then the logit's row.
int detector_units(const Design &d) { return d.detector.empty() ? 0 : static_cast<int>(d.detector.size() - 1) / 3; }
int shut_units(const Design &d) { return d.detector.empty() ? 0 : d.shut_units; }

// Adds a pre-activation z to a gate row: biases up to the Q7 range, the rest
// through the constant units (weight -1 or 1 each).
void add_constant(const Design &d, zqtools::Layer &layer, int row, int first_constant, double z)
{
    int used = 0;
    while (used < d.constants && (z > 1.9 || z < -1.9)) {
        const double step = z > 0 ? kConstantOutput : -kConstantOutput;
        weight(layer.recurrent, row, first_constant + used) = z > 0 ? 127 : -128;
        z -= z > 0 ? step * 127.0 / 128.0 : step;
        ++used;
    }
    if (z > 2.1 || z < -2.1) {
        // What is left would be cut well short at the bias range: the
        // design needs more constant units.
        std::fprintf(stderr, "zq-make-demo-model: a pre-activation needs more than --constants %d\n", d.constants);
        std::exit(2);
    }
    split_bias(z, layer.input.bias[row], layer.recurrent.bias[row]);
}

zqtools::Model build(const Design &d)
{
    zqtools::Model model;
    const int units = static_cast<int>(d.units.size());
    const int16_t scale_q10 = static_cast<int16_t>(std::lround(d.cmvn_scale * 1024.0));
    for (int b = 0; b < ZQ_NUM_MEL_BANDS; ++b) {
        model.cmvn_mean.push_back(static_cast<int16_t>(kSpeechLevel[b] - std::lround(d.gate_decades * 1024.0)));
        model.cmvn_scale.push_back(scale_q10);
    }

    // Layer 0 units, in this order: presence, constants, level trackers,
    // floor trackers, hangover, spectral units; gate blocks [i, g, o] of
    // `fast_units` rows each.
    const int first_constant = d.presence_units;
    const int first_level = first_constant + d.constants;
    const bool relative = d.floor_units > 0;
    const int floors = relative ? d.floor_units : d.trackers;
    const int first_floor = first_level + d.trackers;
    const int below = relative ? d.below_units : 0;
    const int first_below = first_floor + floors;
    const int silent = relative ? d.silent_units : 0;
    const int first_silent = first_below + below;
    const int ceilings = relative ? d.ceiling_units : 0;
    const int overs = ceilings > 0 ? d.over_units : 0;
    const int nears = ceilings > 0 ? d.near_units : 0;
    const int first_ceiling = first_silent + silent;
    const int first_over = first_ceiling + ceilings;
    const int first_near = first_over + overs;
    const int dips = ceilings > 0 ? d.dip_units : 0;
    const int nodips = dips > 0 ? d.nodip_units : 0;
    const int first_dip = first_near + nears;
    const int first_nodip = first_dip + dips;
    const int detectors = detector_units(d);
    const int first_detector = first_nodip + nodips;
    const int shuts = shut_units(d);
    const int first_shut = first_detector + detectors;
    const int first_hangover = first_shut + shuts;
    const int first_unit = first_hangover + d.hangover_units;
    const int fast_units = first_unit + units;
    zqtools::Layer fast{zqtools::zero_matrix(ZQ_FEATURE_WIDTH, 3 * fast_units),
                        zqtools::zero_matrix(fast_units, 3 * fast_units)};
    const int I = 0, G = fast_units, O = 2 * fast_units;
    const std::vector<int8_t> level = band_row(level_weights(d, d.track_gain), d.cmvn_scale);
    // The level over the floor, read from the previous frame: the level units
    // less the floor units, or with a closed-loop floor the level units alone
    // (they already measure the level over the floor).
    // With a ceiling, the near units join it: each gives kSigmoid2 x
    // tanh(tanh(ceiling_gain x (level - ceiling + drop))), and a constant
    // takes off what they give at the ceiling, so that they cost nothing
    // there and shut the gate far below it.
    const double near_one_at_ceiling = kSigmoid2 * std::tanh(std::tanh(d.ceiling_gain * d.ceiling_drop));
    const double near_at_ceiling = dips > 0 ? 0.0 : nears * (127.0 / 128.0) * near_one_at_ceiling;
    // What an open unit of no memory gives at either end of its range.
    const double open_unit = kSigmoid2 * std::tanh(1.0);
    auto read_level_over_floor = [&](int row) {
        if (shuts > 0) {
            // Beside the level over the floor, the shut units, each -1:
            // nothing in speech, down to -shuts x tanh(tanh(2)) where the
            // detector hears none.
            for (int k = 0; k < shuts; ++k) weight(fast.recurrent, row, first_shut + k) = -128;
        } else if (detectors > 0) {
            // The detector's logit, in place of the level over the floor or beside it.
            for (int k = 0; k < detectors; ++k)
                weight(fast.recurrent, row, first_detector + k) = q7(d.detector.back().weights[k]);
            if (d.detector_mix == 0.0f) return;
        }
        for (int k = 0; k < d.trackers; ++k) weight(fast.recurrent, row, first_level + k) = 127;
        if (!relative)
            for (int k = 0; k < floors; ++k) weight(fast.recurrent, row, first_floor + k) = -128;
        for (int k = 0; k < nears && dips == 0; ++k) weight(fast.recurrent, row, first_near + k) = 127;
    };
    // A dip weight beyond the Q7 range would be cut short without a word and
    // move every threshold the options set: refuse the design instead.
    auto dip_weight = [](double w, const char *needs) {
        if (w > 127.0 / 128.0 || w < -1.0) {
            std::fprintf(stderr, "zq-make-demo-model: the dip units' weights need %s\n", needs);
            std::exit(2);
        }
        return q7(w);
    };
    // "Too few dips": -(1 + h / (kSigmoid2 tanh 1)) / 2 summed over the no-dip units, times `amount`.
    auto read_nodip = [&](int row, double amount) {
        if (nodips == 0 || amount == 0.0) return 0.0;
        const int8_t w = dip_weight(-amount / (2.0 * nodips * open_unit),
                                    "more --nodip-units or a smaller --dip-hangover and --dip-gate");
        for (int k = 0; k < nodips; ++k) weight(fast.recurrent, row, first_nodip + k) = w;
        return -amount / 2.0;
    };
    // Closed loop: a floor unit's candidate is the level less what the floor
    // units hold, so its cell settles where the floor units' sum, as the
    // level units read it (127/128 each), equals the level. With open output
    // gates o the loop holds c (1 + N w o) = x, and the level units take
    // N (127/128) o c: equal to x for w = 127/128 - 1 / (N o).
    const double open_gate = 1.0 / (1.0 + std::exp(-254.0 / 128.0));
    const int8_t floor_feedback = relative ? q7(127.0 / 128.0 - 1.0 / (floors * open_gate)) : 0;
    const int8_t ceiling_feedback = ceilings > 0 ? q7(127.0 / 128.0 - 1.0 / (ceilings * open_gate)) : 0;
    const std::vector<int8_t> ceiling_level = band_row(level_weights(d, d.ceiling_gain), d.cmvn_scale);
    const int8_t near_to_dip = dips > 0 ? dip_weight(-3.0 / (nears * near_one_at_ceiling), "more --near-units") : 0;
    const int8_t dip_to_nodip =
        dips > 0 ? dip_weight(-d.dip_gain / (dips * open_unit), "more --dip-units or a smaller --dip-gain") : 0;
    // Detector units: their three rows as the file gives them; each reads
    // every level unit with one weight.
    for (int k = 0; k < detectors; ++k) {
        for (int blk = 0; blk < 3; ++blk) {
            const WeightedRow &r = d.detector[3 * k + blk];
            const int row = blk * fast_units + first_detector + k;
            std::vector<double> bands(r.weights.begin() + 1, r.weights.begin() + 1 + ZQ_NUM_MEL_BANDS);
            // The file holds a band weight per hop of the normalised feature:
            // one beyond the Q7 range there would be cut short without a word.
            for (double w : bands) {
                const double hop = w / d.cmvn_scale / 2.0;
                if (hop > 127.0 / 128.0 || hop < -1.0) {
                    std::fprintf(stderr, "zq-make-demo-model: detector unit %d has a band weight beyond the Q7 range\n",
                                 k + 1);
                    std::exit(2);
                }
            }
            set_row(fast.input, row, band_row(bands, d.cmvn_scale));
            for (int j = 0; j < d.trackers; ++j) weight(fast.recurrent, row, first_level + j) = q7(r.weights[0]);
            for (int m = 0; m < detectors; ++m)
                weight(fast.recurrent, row, first_detector + m) = q7(r.weights[1 + ZQ_NUM_MEL_BANDS + m]);
            add_constant(d, fast, row, first_constant, r.bias);
        }
    }
    // The margins under the level over the floor, with a detector its
    // constant and offset in their place or beside them (with shut units,
    // those go to the shut units' output gates).
    const double detector_z = detectors > 0 ? d.detector.back().bias : 0.0;
    const bool margins = detectors == 0 || shuts > 0 || d.detector_mix != 0.0f;
    const bool logit_reads = detectors > 0 && shuts == 0;
    for (int u = first_shut; u < first_shut + shuts; ++u) {
        // A constant candidate, no memory; the output gate opens as the
        // detector's logit (previous frame) falls, so that a shut unit
        // gives tanh(tanh(2)) x sigmoid(-(logit + detector_gate)).
        split_bias(2.0, fast.input.bias[I + u], fast.recurrent.bias[I + u]);
        split_bias(2.0, fast.input.bias[G + u], fast.recurrent.bias[G + u]);
        for (int k = 0; k < detectors; ++k)
            weight(fast.recurrent, O + u, first_detector + k) = q7(-d.detector.back().weights[k]);
        add_constant(d, fast, O + u, first_constant, -(detector_z + d.detector_gate));
    }
    for (int u = first_dip; u < first_detector; ++u) {
        split_bias(2.0, fast.input.bias[O + u], fast.recurrent.bias[O + u]); // always open
        if (u < first_nodip) {
            // Dip average: +1 where the near units say the level lies below ceiling - drop, -1 where not.
            split_bias(logit(d.dip_rate), fast.input.bias[I + u], fast.recurrent.bias[I + u]);
            for (int k = 0; k < nears; ++k) weight(fast.recurrent, G + u, first_near + k) = near_to_dip;
        } else {
            // Too few dips: tanh(gain (centre share - share)), share = (c + 1) / 2 of the averages.
            split_bias(2.0, fast.input.bias[I + u], fast.recurrent.bias[I + u]);
            for (int k = 0; k < dips; ++k) weight(fast.recurrent, G + u, first_dip + k) = dip_to_nodip;
            add_constant(d, fast, G + u, first_constant, d.dip_gain * std::tanh(2.0 * d.dip_centre - 1.0) / std::tanh(1.0));
        }
    }
    for (int u = 0; u < fast_units; ++u) {
        if (u >= first_dip && u < first_hangover) continue;
        if ((u >= first_level && u < first_floor) || (u >= first_over && u < first_hangover)) // a short average
            split_bias(logit(d.level_rate), fast.input.bias[I + u], fast.recurrent.bias[I + u]);
        else if (u >= first_hangover && u < first_unit)
            split_bias(logit(d.hangover_rate), fast.input.bias[I + u],
                       fast.recurrent.bias[I + u]);
        else if (u < first_floor || u >= first_unit || (u >= first_below && u < first_ceiling)) // no memory
            split_bias(2.0, fast.input.bias[I + u], fast.recurrent.bias[I + u]);
        if (u >= first_hangover && u < first_unit) {
            // Hangover: the candidate is +1 while the speech gate is open and
            // -1 while it is shut; the slow input gate holds it through gaps.
            read_level_over_floor(G + u);
            const double nd = read_nodip(G + u, d.dip_hangover);
            const double z = (logit_reads ? detector_z + d.detector_hangover : 0.0) +
                             (margins ? -d.hangover_margin - near_at_ceiling + nd : 0.0);
            add_constant(d, fast, G + u, first_constant, z);
        } else if (u >= first_ceiling && u < first_hangover) {
            // Ceiling, over and near units: the level at the ceiling's gain
            // less what the ceiling units hold (the ceiling units less
            // their loop weight, as the floor's).
            set_row(fast.input, G + u, ceiling_level);
            const double offset = u >= first_near ? d.ceiling_drop : 0.0;
            add_constant(d, fast, G + u, first_constant, d.ceiling_gain * (offset - d.ceiling_centre));
            const int8_t w = u < first_over ? static_cast<int8_t>(-ceiling_feedback) : -127;
            for (int k = 0; k < ceilings; ++k) weight(fast.recurrent, G + u, first_ceiling + k) = w;
        } else if (u < first_level || (u >= first_below && u < first_ceiling)) {
            // Presence, constants, below-floor and silence units: a constant candidate.
            split_bias(2.0, fast.input.bias[G + u], fast.recurrent.bias[G + u]);
        } else if (u < first_unit) {
            // Level and floor: the same candidate, the level of the frame.
            set_row(fast.input, G + u, level);
            const double offset = relative && u >= first_floor ? d.floor_offset : 0.0;
            split_bias(-d.track_gain * (d.track_centre + offset), fast.input.bias[G + u], fast.recurrent.bias[G + u]);
            if (relative) {
                const int8_t w = u < first_floor ? -127 : static_cast<int8_t>(-floor_feedback);
                for (int k = 0; k < floors; ++k) weight(fast.recurrent, G + u, first_floor + k) = w;
            }
        } else {
            const WeightedRow &unit = d.units[u - first_unit];
            set_row(fast.input, G + u, band_row(unit.weights, d.cmvn_scale));
            split_bias(unit.bias, fast.input.bias[G + u], fast.recurrent.bias[G + u]);
        }
        if (u >= first_silent && u < first_ceiling) {
            // Open where the level bands hold no energy at all: their log
            // level, -32 decades below full scale, lies 13 decades below
            // that of the least energy a band can hold, and 16 below the
            // gate level stands between the two.
            set_row(fast.input, O + u, band_row(level_weights(d, -0.5), d.cmvn_scale));
            add_constant(d, fast, O + u, first_constant, -0.5 * 16.0);
        } else if (u >= first_below && u < first_ceiling) {
            // Open while the level lies half a decade or more below the floor.
            for (int k = 0; k < d.trackers; ++k) weight(fast.recurrent, O + u, first_level + k) = -128;
            add_constant(d, fast, O + u, first_constant, -4.0);
        } else if (u >= first_constant && u < first_unit) {
            split_bias(2.0, fast.input.bias[O + u], fast.recurrent.bias[O + u]); // always open
        } else {
            // The speech gate: the level (previous frame) above the floor.
            read_level_over_floor(O + u);
            const double nd = read_nodip(O + u, d.dip_gate);
            const double z = (logit_reads ? detector_z + d.detector_gate : 0.0) +
                             (margins ? -d.gate_margin - near_at_ceiling + nd : 0.0);
            add_constant(d, fast, O + u, first_constant, z);
        }
    }
    // The floor follows the level down at once and up slowly: its input gate
    // opens as the level falls below it.
    // A closed-loop floor moves by i (1 + N w o) of its distance to the level
    // in one frame. With the level at the floor it rises as fast as an open
    // floor unit whose gate stands at floor_rise; with the level far below it
    // (every level unit at its lowest, -o tanh(1)) its input gate reaches
    // 1 / (1 + N w o), where it settles in one frame: steeper, the loop would
    // overshoot.
    int8_t level_to_floor_gate = -128;
    double floor_bias = d.floor_rise;
    const double loop = 1.0 + floors * (floor_feedback / 128.0) * open_gate;
    if (relative) {
        const double rise = 1.0 / (1.0 + std::exp(-d.floor_rise)) / loop;
        floor_bias = logit(rise);
        const double lowest = d.trackers * open_gate * std::tanh(1.0);
        level_to_floor_gate = static_cast<int8_t>(-q7((std::log(1.0 / (loop - 1.0)) - floor_bias) / lowest));
    }
    int8_t below_to_floor_gate = 0;
    if (below > 0) {
        // Below the level the floor climbs at floor_climb; the below-floor
        // units (each o tanh(tanh(2)) when open) take its gate to where it
        // settles in one frame.
        floor_bias = logit(d.floor_climb);
        const double open_below = below * open_gate * std::tanh(std::tanh(2.0));
        below_to_floor_gate = q7((std::log(1.0 / (loop - 1.0)) - floor_bias) / open_below);
        level_to_floor_gate = 0;
    }
    for (int k = 0; k < floors; ++k) {
        const int row = I + first_floor + k;
        for (int j = 0; j < d.trackers; ++j) weight(fast.recurrent, row, first_level + j) = level_to_floor_gate;
        for (int j = 0; j < below; ++j) weight(fast.recurrent, row, first_below + j) = below_to_floor_gate;
        for (int j = 0; j < silent; ++j) weight(fast.recurrent, row, first_silent + j) = -128;
        if (!relative)
            for (int j = 0; j < floors; ++j) weight(fast.recurrent, row, first_floor + j) = 127;
        add_constant(d, fast, row, first_constant, floor_bias);
    }
    if (ceilings > 0) {
        // The ceiling moves by i (1 + C w o) of its distance to the level in
        // one frame: ceiling_fall at the ceiling, ceiling_rise a decade
        // above it (the over units give kSigmoid2 tanh(tanh(gain)) each
        // there), less below it, where the over units close its gate.
        const double loop_c = 1.0 + ceilings * (ceiling_feedback / 128.0) * open_gate;
        const double z_fall = logit(d.ceiling_fall / loop_c);
        const double z_rise = logit(std::min(d.ceiling_rise, 1.0f) / loop_c);
        const double over_above = overs * kSigmoid2 * std::tanh(std::tanh(d.ceiling_gain));
        const int8_t over_to_gate = q7((z_rise - z_fall) / over_above);
        for (int k = 0; k < ceilings; ++k) {
            const int row = I + first_ceiling + k;
            for (int j = 0; j < overs; ++j) weight(fast.recurrent, row, first_over + j) = over_to_gate;
            add_constant(d, fast, row, first_constant, z_fall);
        }
    }

    // Layer 1: a presence unit and one unit for each spectral unit, each following
    // its layer-0 unit with a leaky average. The input gate falls from the
    // silence rate to the speech rate as the presence rises (each presence
    // unit gives about 1.5 in speech, both directions summed).
    // With a centre rate, a second block follows: the same averages over the
    // speech of the whole recording (they hold through silence), which the
    // output takes off each turn's, and whose output gate is open in speech
    // only.
    const int averaged = 1 + units;
    const int slow_units = d.centre_rate > 0.0f ? 2 * averaged : averaged;
    zqtools::Layer slow{zqtools::zero_matrix(fast_units, 3 * slow_units),
                        zqtools::zero_matrix(slow_units, 3 * slow_units)};
    const double z_silence = logit(d.slow_silence_rate);
    const double z_speech = logit(d.slow_speech_rate);
    const int8_t presence_to_gate = q7((z_speech - z_silence) / (1.5 * d.presence_units));
    // A hangover unit gives about +-1.3 (both directions summed): from
    // +1.3 per unit in speech to -1.3 in a pause the gate goes from the
    // speech rate to the silence rate; the constant units carry the middle.
    const double hangover_out = 2.0 * kSigmoid2 * std::tanh(1.0);
    // Gate rows driven by the hangover units: z_on in speech, z_off in a pause.
    auto hangover_gate = [&](int row, double z_on, double z_off) {
        const int8_t to_gate = q7((z_on - z_off) / (2.0 * hangover_out * d.hangover_units));
        for (int h = 0; h < d.hangover_units; ++h) weight(slow.input, row, first_hangover + h) = to_gate;
        double z = 0.5 * (z_on + z_off);
        for (int c = 0; c < d.constants && (z > 1.9 || z < -1.9); ++c) {
            weight(slow.input, row, first_constant + c) = z > 0 ? 127 : -128;
            z -= (z > 0 ? 127.0 / 128.0 : -1.0) * 2.0 * kConstantOutput;
        }
        split_bias(z, slow.input.bias[row], slow.recurrent.bias[row]);
    };
    const double z_centre = logit(d.centre_rate);
    const double z_hold = logit(d.centre_hold);
    // Output gates of layer 1 that also read the level over the floor: at
    // the floor and above it they stay as they are, far below it they shut.
    const int8_t shut = relative ? q7(d.silence_shut) : 0;
    const int8_t digital = q7(-d.digital_shut);
    auto shut_below_floor = [&](int row) {
        for (int k = 0; k < d.trackers && shut != 0; ++k) weight(slow.input, row, first_level + k) = shut;
        for (int k = 0; k < silent && digital != 0; ++k) weight(slow.input, row, first_silent + k) = digital;
    };
    for (int u = averaged; u < slow_units; ++u) {
        hangover_gate(u, z_centre, z_hold);
        const int source = u == averaged ? 0 : first_unit + u - averaged - 1;
        weight(slow.input, slow_units + u, source) = 127;
        hangover_gate(2 * slow_units + u, 2.0, -4.0);
        shut_below_floor(2 * slow_units + u);
    }
    for (int u = 0; u < averaged; ++u) {
        if (d.hangover_units > 0) {
            hangover_gate(u, z_speech, z_silence);
        } else {
            split_bias(z_silence, slow.input.bias[u], slow.recurrent.bias[u]);
            for (int p = 0; p < d.presence_units; ++p) weight(slow.input, u, p) = presence_to_gate;
        }
        const int source = u == 0 ? 0 : first_unit + u - 1;
        weight(slow.input, slow_units + u, source) = 127; // g follows its layer-0 unit
        split_bias(2.0, slow.input.bias[2 * slow_units + u], slow.recurrent.bias[2 * slow_units + u]); // o
        shut_below_floor(2 * slow_units + u);
    }
    model.forward = {fast, slow};
    model.backward = {fast, slow};

    if (d.output.empty()) {
        // Probe output: a constant, then every layer-1 unit as it is.
        model.output = zqtools::zero_matrix(slow_units, 1 + slow_units);
        model.output.bias[0] = q7(d.reference_constant);
        for (int u = 0; u < slow_units; ++u) weight(model.output, 1 + u, u) = 127;
    } else {
        const int rows = static_cast<int>(d.output.size());
        model.output = zqtools::zero_matrix(slow_units, rows);
        for (int r = 0; r < rows; ++r) {
            model.output.bias[r] = q7(d.output[r].bias);
            for (int u = 0; u < slow_units && u < static_cast<int>(d.output[r].weights.size()); ++u)
                weight(model.output, r, u) = q7(d.output[r].weights[u]);
        }
    }

    model.window_length = d.window_length;
    model.window_margin = d.window_margin;
    model.merge_threshold = d.merge_threshold;
    model.reassign_threshold = d.reassign_threshold;
    model.online_threshold = d.online_threshold;
    model.reference_threshold = d.reference_threshold;
    // A placeholder of unit length, which the engine accepts; write_model
    // puts the network's silence embedding in its place. The network never
    // reads the reference, so the placeholder changes no embedding.
    model.reference.assign(static_cast<size_t>(model.output.output_dim), 0.0f);
    model.reference[0] = 1.0f;
    return model;
}

// The spectral units are meant to be blind to the recording level: a gain
// adds the same amount to every band's log level, so a unit hears none of it
// only when its weights over the 80 features, as the file holds them, sum to
// exactly zero. Prints every unit that does not and returns false.
bool spectral_units_level_free(const Design &d, const zqtools::Model &model)
{
    const zqtools::Matrix &input = model.forward.at(0).input;
    const int fast_units = input.output_dim / 3;
    const int first_unit = fast_units - static_cast<int>(d.units.size());
    bool ok = true;
    for (int u = first_unit; u < fast_units; ++u) {
        long sum = 0;
        for (int k = 0; k < input.input_dim; ++k)
            sum += input.weights[static_cast<size_t>(fast_units + u) * input.input_dim + k];
        if (sum != 0) {
            std::fprintf(stderr, "zq-make-demo-model: spectral unit %d is not level-free: its weights sum to %ld\n",
                         u - first_unit + 1, sum);
            ok = false;
        }
    }
    // The detector units read the frame through all three gates.
    const int detectors = detector_units(d);
    const int first_detector = first_unit - d.hangover_units - shut_units(d) - detectors;
    for (int u = first_detector; u < first_detector + detectors; ++u) {
        for (int blk = 0; blk < 3; ++blk) {
            long sum = 0;
            for (int k = 0; k < input.input_dim; ++k)
                sum += input.weights[static_cast<size_t>(blk * fast_units + u) * input.input_dim + k];
            if (sum != 0) {
                std::fprintf(stderr, "zq-make-demo-model: detector unit %d is not level-free: its weights sum to %ld\n",
                             u - first_detector + 1, sum);
                ok = false;
            }
        }
    }
    return ok;
}

// Normalised features of `pcm` with the engine's own front end.
bool normalized_features(zq_quelda_t *engine, const std::vector<int16_t> &pcm, std::vector<int16_t> &features)
{
    const int32_t frames = static_cast<int32_t>(pcm.size() / ZQ_FRAME_LENGTH);
    if (frames < 1) return false;
    features.assign(static_cast<size_t>(frames) * ZQ_FEATURE_WIDTH, 0);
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
    return true;
}

// Embeddings of `pcm` with the engine's own front end and network.
bool embed(zq_quelda_t *engine, const std::vector<int16_t> &pcm, std::vector<float> &embeddings, int32_t &dim)
{
    std::vector<int16_t> features;
    if (!normalized_features(engine, pcm, features)) return false;
    const int32_t frames = static_cast<int32_t>(pcm.size() / ZQ_FRAME_LENGTH);
    dim = engine->network->weights->output->output_dim;
    embeddings.assign(static_cast<size_t>(frames) * dim, 0.0f);
    return zq_network_embed(engine->network, features.data(), frames, embeddings.data()) == ZQ_STATUS_SUCCESS;
}

// Writes the model with the embedding that the network itself gives to
// digital silence, once settled, as its reference.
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
    // A frame in the middle: the trackers have settled in both directions.
    const size_t middle = static_cast<size_t>(32) * dim;
    model.reference.assign(embeddings.begin() + middle, embeddings.begin() + middle + dim);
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

// Reads whitespace-separated numbers, one row per line ('#' starts a comment).
bool read_rows(const char *path, std::vector<std::vector<double>> &rows)
{
    FILE *file = std::fopen(path, "r");
    if (!file) return false;
    rows.clear();
    char line[16384];
    while (std::fgets(line, sizeof(line), file)) {
        std::vector<double> row;
        char *p = line;
        while (*p && *p != '#' && *p != '\n') {
            char *end = nullptr;
            const double v = std::strtod(p, &end);
            if (end == p) break;
            row.push_back(v);
            p = end;
        }
        if (!row.empty()) rows.push_back(row);
    }
    std::fclose(file);
    return true;
}

// Rows of a units or output file: a bias, then the weights. A units file
// has one line for each spectral unit with 40 per-band weights (`width`); an
// output file one line per embedding value with one weight per layer-1 unit
// (presence first; `width` 0: any count).
bool read_weighted_rows(const char *path, size_t width, std::vector<WeightedRow> &out)
{
    std::vector<std::vector<double>> rows;
    if (!read_rows(path, rows)) return false;
    out.clear();
    for (const auto &row : rows) {
        if (width != 0 && row.size() != 1 + width) return false;
        out.push_back({row[0], std::vector<double>(row.begin() + 1, row.end())});
    }
    return true;
}

enum class Dump { Features, Hidden, Embeddings };

int dump(const Design &design, Dump what, const char *out_path, int count, char **paths)
{
    Design probe = design;
    if (what != Dump::Embeddings) probe.output.clear();
    const bool hidden = what == Dump::Hidden;
    char model_path[] = "/tmp/zq_demo_probe_XXXXXX";
    const int fd = mkstemp(model_path);
    if (fd < 0) return 1;
    close(fd);
    const bool written = write_model(build(probe), model_path);
    zq_quelda_t *engine = nullptr;
    const bool loaded = written && zq_quelda_init(model_path, &engine) == ZQ_STATUS_SUCCESS;
    std::remove(model_path);
    if (!loaded) return 1;
    FILE *out = std::fopen(out_path, "wb");
    int status = out ? 0 : 1;
    for (int f = 0; f < count && status == 0; ++f) {
        std::vector<int16_t> pcm;
        if (!read_audio(paths[f], pcm) || pcm.size() < static_cast<size_t>(ZQ_FRAME_LENGTH)) {
            std::fprintf(stderr, "zq-make-demo-model: cannot read %s\n", paths[f]);
            status = 1;
            break;
        }
        const int32_t frames = static_cast<int32_t>(pcm.size() / ZQ_FRAME_LENGTH);
        std::vector<float> values;
        int32_t width = 0;
        if (what == Dump::Embeddings) {
            int32_t dim = 0;
            if (!embed(engine, pcm, values, dim)) {
                status = 1;
                break;
            }
            width = dim;
        } else if (hidden) {
            std::vector<float> embeddings;
            int32_t dim = 0;
            if (!embed(engine, pcm, embeddings, dim)) {
                status = 1;
                break;
            }
            // The constant first value undoes the unit-length scaling.
            const double constant = q7(probe.reference_constant) / 128.0;
            width = dim - 1;
            for (int32_t t = 0; t < frames; ++t) {
                const float *e = embeddings.data() + static_cast<size_t>(t) * dim;
                for (int32_t k = 1; k < dim; ++k) values.push_back(static_cast<float>(e[k] / e[0] * constant));
            }
        } else {
            std::vector<int16_t> features;
            if (!normalized_features(engine, pcm, features)) {
                status = 1;
                break;
            }
            width = ZQ_FEATURE_WIDTH;
            for (int16_t v : features) values.push_back(v / 1024.0f);
        }
        const int32_t header[2] = {frames, width};
        if (std::fwrite(header, sizeof(header), 1, out) != 1 ||
            std::fwrite(values.data(), sizeof(float), values.size(), out) != values.size())
            status = 1;
    }
    if (out && std::fclose(out) != 0) status = 1;
    zq_quelda_delete(engine);
    return status;
}

void usage(FILE *to)
{
    std::fprintf(to, "usage: zq-make-demo-model [OPTION VALUE]... --write OUTPUT.zq\n"
                     "       zq-make-demo-model [OPTION VALUE]... --dump-features|--dump-hidden|--dump-embeddings\n"
                     "                          OUT AUDIO...\n"
                     "       zq-make-demo-model --measure AUDIO...\n"
                     "Writes the demo model from its design and the fitted files (--units FILE,\n"
                     "--output FILE, --detector FILE); dumps the normalised features or the layer-1\n"
                     "outputs of audio files for fitting; or prints the average speech level per band\n"
                     "of audio files.\n"
                     "Numeric options: --gate-decades --cmvn-scale --track-gain --track-centre\n"
                     "--level-rate --floor-rise --gate-margin --speech-rate --silence-rate --ceiling-gain\n"
                     "--ceiling-centre --ceiling-drop --ceiling-rise --ceiling-fall --dip-rate --dip-centre\n"
                     "--dip-gain --dip-hangover --dip-gate --detector-gate --detector-hangover --detector-mix\n"
                     "--centre-rate --centre-hold --silence-shut --digital-shut --floor-climb --floor-offset\n"
                     "--hangover-rate --hangover-margin --merge --reassign --online --reference;\n"
                     "whole numbers: --trackers --constants --presence-units --hangover-units\n"
                     "--floor-units --below-units --silent-units --ceiling-units --over-units --near-units\n"
                     "--dip-units --nodip-units --shut-units\n"
                     "--level-first --level-last --window-length --window-margin\n");
}

} // namespace

int main(int argc, char **argv)
{
    if (argc >= 2 && std::string(argv[1]) == "--measure") return measure(argc - 2, argv + 2);
    Design design;
    struct Knob {
        const char *name;
        float *value;
    } knobs[] = {
        {"gate-decades", &design.gate_decades},       {"cmvn-scale", &design.cmvn_scale},
        {"track-gain", &design.track_gain},           {"track-centre", &design.track_centre},
        {"floor-rise", &design.floor_rise},           {"gate-margin", &design.gate_margin},
        {"level-rate", &design.level_rate},           {"hangover-rate", &design.hangover_rate},
        {"hangover-margin", &design.hangover_margin},
        {"speech-rate", &design.slow_speech_rate},
        {"silence-rate", &design.slow_silence_rate},  {"merge", &design.merge_threshold},
        {"reassign", &design.reassign_threshold},     {"online", &design.online_threshold},
        {"reference", &design.reference_threshold},  {"centre-rate", &design.centre_rate},
        {"centre-hold", &design.centre_hold},         {"silence-shut", &design.silence_shut},
        {"floor-climb", &design.floor_climb},         {"floor-offset", &design.floor_offset},
        {"digital-shut", &design.digital_shut},       {"ceiling-gain", &design.ceiling_gain},
        {"ceiling-centre", &design.ceiling_centre},   {"ceiling-drop", &design.ceiling_drop},
        {"ceiling-rise", &design.ceiling_rise},       {"ceiling-fall", &design.ceiling_fall},
        {"dip-rate", &design.dip_rate},               {"dip-centre", &design.dip_centre},
        {"dip-gain", &design.dip_gain},               {"dip-hangover", &design.dip_hangover},
        {"dip-gate", &design.dip_gate},
        {"detector-gate", &design.detector_gate},
        {"detector-hangover", &design.detector_hangover},
        {"detector-mix", &design.detector_mix},
    };
    // Whole numbers, each from `least` to 64.
    struct Count {
        const char *name;
        int *value;
        int least;
    } counts[] = {
        {"trackers", &design.trackers, 1},           {"constants", &design.constants, 1},
        {"presence-units", &design.presence_units, 1}, {"hangover-units", &design.hangover_units, 0},
        {"floor-units", &design.floor_units, 0},     {"below-units", &design.below_units, 0},
        {"silent-units", &design.silent_units, 0},   {"ceiling-units", &design.ceiling_units, 0},
        {"dip-units", &design.dip_units, 0},         {"nodip-units", &design.nodip_units, 1},
        {"shut-units", &design.shut_units, 0},
        {"over-units", &design.over_units, 1},       {"near-units", &design.near_units, 1},
        {"level-first", &design.level.first, 1},     {"level-last", &design.level.last, 1},
    };
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        const bool builds = option == "--write" || option.rfind("--dump-", 0) == 0;
        if (builds && design.centre_rate != 0.0f &&
            (design.hangover_units == 0 || !(design.centre_rate < 1.0f) || !(design.centre_rate > 0.0f))) {
            std::fprintf(stderr, "zq-make-demo-model: --centre-rate needs hangover units and a rate in (0, 1)\n");
            return 2;
        }
        if (builds && !(design.level.first <= design.level.last && design.level.last < ZQ_NUM_MEL_BANDS)) {
            std::fprintf(stderr, "zq-make-demo-model: --level-first and --level-last need 1 <= first <= last < %d\n",
                         ZQ_NUM_MEL_BANDS);
            return 2;
        }
        // A shut unit reads the logit's weights negated: -1 would come out
        // as 127/128, cut short without a word.
        if (builds && shut_units(design) > 0 &&
            std::find(design.detector.back().weights.begin(), design.detector.back().weights.end(), -1.0) !=
                design.detector.back().weights.end()) {
            std::fprintf(stderr, "zq-make-demo-model: --shut-units needs the detector's logit weights above -1\n");
            return 2;
        }
        if (option == "--write") {
            if (i + 2 != argc) break;
            const zqtools::Model model = build(design);
            // A gate that hears no level is of no use beside units that do.
            if (design.floor_units > 0 && !spectral_units_level_free(design, model)) return 1;
            if (!write_model(model, argv[i + 1])) {
                std::fprintf(stderr, "zq-make-demo-model: cannot write %s\n", argv[i + 1]);
                return 1;
            }
            return 0;
        }
        if (option == "--dump-features" || option == "--dump-hidden" || option == "--dump-embeddings") {
            const Dump what = option == "--dump-features" ? Dump::Features
                              : option == "--dump-hidden" ? Dump::Hidden
                                                          : Dump::Embeddings;
            return dump(design, what, argv[i + 1], argc - i - 2, argv + i + 2);
        }
        if (option == "--detector") {
            bool ok = read_weighted_rows(argv[i + 1], 0, design.detector) && design.detector.size() % 3 == 1;
            const size_t k = ok ? (design.detector.size() - 1) / 3 : 0;
            for (size_t r = 0; ok && r + 1 < design.detector.size(); ++r)
                ok = design.detector[r].weights.size() == 1 + ZQ_NUM_MEL_BANDS + k;
            ok = ok && design.detector.back().weights.size() == k;
            // Every weight within the Q7 range: one beyond it would be cut short without a word.
            for (size_t r = 0; ok && r < design.detector.size(); ++r)
                for (double w : design.detector[r].weights) ok = ok && w >= -1.0 && w <= 127.0 / 128.0;
            if (!ok) {
                std::fprintf(stderr, "zq-make-demo-model: cannot read %s\n", argv[i + 1]);
                return 1;
            }
            continue;
        }
        if (option == "--units" || option == "--output") {
            const bool ok = option == "--units" ? read_weighted_rows(argv[i + 1], ZQ_NUM_MEL_BANDS, design.units)
                                                : read_weighted_rows(argv[i + 1], 0, design.output);
            if (!ok) {
                std::fprintf(stderr, "zq-make-demo-model: cannot read %s\n", argv[i + 1]);
                return 1;
            }
            continue;
        }
        if (option == "--window-length" || option == "--window-margin") {
            const long v = std::strtol(argv[i + 1], nullptr, 10);
            if (v < 1 || v > 65536) break;
            (option == "--window-length" ? design.window_length : design.window_margin) = static_cast<int32_t>(v);
            continue;
        }
        bool known = false, valid = true;
        for (Knob &knob : knobs) {
            if (option == std::string("--") + knob.name) {
                *knob.value = std::strtof(argv[i + 1], nullptr);
                known = true;
            }
        }
        for (Count &count : counts) {
            if (option == std::string("--") + count.name) {
                const long v = std::strtol(argv[i + 1], nullptr, 10);
                valid = v >= count.least && v <= 64;
                if (valid) *count.value = static_cast<int>(v);
                known = true;
            }
        }
        if (!known || !valid) break;
    }
    usage(stderr);
    return 2;
}
