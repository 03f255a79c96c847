// The engine object: the model and the runtime state of every stage, created
// by zq_quelda_init and released by zq_quelda_delete.
#pragma once

#include "engine/clustering/clusterer.h"
#include "engine/features/feature_extractor.h"
#include "engine/model/model.h"
#include "engine/network/network.h"

struct zq_quelda {
    zq_feature_extractor_t *feature_extractor;
    zq_model_t *model;
    zq_network_t *network;
    zq_clusterer_t *clusterer;
};
