// A FIFO without a writer, for checking that nothing blocks on one.
#pragma once

#include <functional>
#include <string>

namespace zqtest {

// A FIFO in a fresh temporary directory; both are removed on scope exit.
class TempFifo {
public:
    explicit TempFifo(const std::string &name = "fifo");
    ~TempFifo();
    TempFifo(const TempFifo &) = delete;
    TempFifo &operator=(const TempFifo &) = delete;
    const std::string &path() const { return path_; }

private:
    std::string dir_;
    std::string path_;
};

// Runs `call` on another thread and reports whether it returned within
// `seconds`. When it did not, the FIFO is opened for writing and closed again
// until the call returns, so that a call stuck in open() ends (seeing an
// empty stream) and the test fails instead of hanging.
bool returns_promptly(const TempFifo &fifo, const std::function<void()> &call, double seconds = 10.0);

} // namespace zqtest
