/*
 * Builds the small fixed model that end-to-end tests run on: a random network from a fixed seed,
 * with set normalisation values and clustering thresholds.
 */
#include "support/speech_model.h"

namespace zqtest {

zqtools::Model speech_model()
{
    zqtools::Shape shape;
    shape.num_layers = 2;
    shape.hidden = 12;
    shape.embedding = 6;
    shape.window_length = 40;
    shape.window_margin = 5;
    // Seed 11 makes every call produce the same weights.
    zqtools::Model model = zqtools::random_model(shape, 11);
    model.cmvn_mean.assign(40, -6000);
    model.cmvn_scale.assign(40, 600);
    model.reference_threshold = 0.05f;
    model.online_threshold = 0.02f;
    model.merge_threshold = 0.08f;
    model.reassign_threshold = 0.1f;
    return model;
}

} // namespace zqtest
