// An object of a format module (its table, zq_<name>_module, as the audio
// source uses it) opened on a file and destroyed on scope exit, for tests
// that drive a module as the audio source does.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio/formats/format_module.h"

namespace zqtest {

using ModuleOps = zq_format_module_t;

class OpenedModule {
public:
    OpenedModule(const ModuleOps &ops, const std::string &path) : ops_(ops)
    {
        object_ = reinterpret_cast<void *>(1);
        status_ = ops.open(path.c_str(), &object_);
        if (status_ != ZQ_STATUS_SUCCESS) {
            EXPECT_EQ(object_, nullptr) << "a failed open hands out nothing";
        }
    }
    ~OpenedModule() { ops_.destroy(object_); }
    OpenedModule(const OpenedModule &) = delete;
    OpenedModule &operator=(const OpenedModule &) = delete;

    zq_status_t status() const { return status_; }
    void *object() const { return object_; }
    int length() const { return ops_.length(object_); }
    int channels() const { return ops_.channels(object_); }
    int sample_rate() const { return ops_.sample_rate(object_); }

    // Reads n samples and checks the status.
    std::vector<int16_t> read(int n, zq_status_t expected = ZQ_STATUS_SUCCESS)
    {
        std::vector<int16_t> out(static_cast<size_t>(n > 0 ? n : 0));
        EXPECT_EQ(ops_.read(object_, n, out.data()), expected);
        return out;
    }
    zq_status_t read_into(int n, int16_t *out) { return ops_.read(object_, n, out); }

private:
    const ModuleOps &ops_;
    void *object_ = nullptr;
    zq_status_t status_;
};

} // namespace zqtest
