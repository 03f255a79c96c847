// Engine model records built straight from a zqtools::Model, as the model
// loader would build them from the file, for tests and benchmarks of the
// network. The records point into the model that this object owns.
#pragma once

#include <vector>

#include "engine/model/model.h"
#include "model_writer/model_writer.h"

namespace zqtest {

// A record over one matrix of a zqtools model (no copy: it points into m).
zq_matrix_t matrix_record(zqtools::Matrix &m);

class NetworkRecords {
public:
    explicit NetworkRecords(zqtools::Model model);
    NetworkRecords(const NetworkRecords &) = delete;
    NetworkRecords &operator=(const NetworkRecords &) = delete;

    const zq_network_weights_t *weights() const { return &network_; }
    const zqtools::Model &model() const { return model_; }

private:
    zqtools::Model model_;
    std::vector<zq_matrix_t> matrices_;
    std::vector<zq_lstm_weights_t> layers_;
    std::vector<zq_lstm_weights_t *> forward_;
    std::vector<zq_lstm_weights_t *> backward_;
    zq_network_weights_t network_{};
};

} // namespace zqtest
