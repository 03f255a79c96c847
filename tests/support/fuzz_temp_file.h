// The fuzz input written to a temporary file, for the targets that take a
// path.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace zqfuzz {

// Writes size bytes of data to a new file named after `pattern` (mkstemp's
// XXXXXX at its end) and returns its path; empty when no file could be made.
// The caller removes the file.
inline std::string write_temp_file(const uint8_t *data, size_t size, const char *pattern)
{
    std::string path = pattern;
    const int fd = mkstemp(path.data());
    if (fd < 0) return {};
    size_t done = 0;
    while (done < size) {
        const ssize_t n = write(fd, data + done, size - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    close(fd);
    return path;
}

} // namespace zqfuzz
