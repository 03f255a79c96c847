// Temporary files for tests: created with given bytes, removed on scope exit.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zqtest {

class TempFile {
public:
    explicit TempFile(const std::vector<uint8_t> &bytes, const std::string &suffix = "");
    ~TempFile();
    TempFile(const TempFile &) = delete;
    TempFile &operator=(const TempFile &) = delete;
    const std::string &path() const { return path_; }

private:
    std::string path_;
};

// Reads a whole file; empty when it cannot be read.
std::vector<uint8_t> read_file(const std::string &path);

// Path of a committed fixture.
std::string fixture_path(const std::string &name);

} // namespace zqtest
