// What a piece of code writes to standard output or standard error, for
// tests of the log.
#pragma once

#include <functional>
#include <string>

namespace zqtest {

// Runs `body` with standard output sent to a temporary file; returns what
// was written.
std::string capture_stdout(const std::function<void()> &body);

// The same for standard error.
std::string capture_stderr(const std::function<void()> &body);

} // namespace zqtest
