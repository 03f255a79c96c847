/*
 * Creates temporary files holding given bytes and removes them again, reads whole files into
 * memory, and builds paths under the fixture directory fixed at build time.
 */
#include "support/temp_file.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace zqtest {

TempFile::TempFile(const std::vector<uint8_t> &bytes, const std::string &suffix)
{
    std::string pattern = "/tmp/zq_test_XXXXXX" + suffix;
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    // mkstemps replaces the six X's and leaves the last suffix.size() characters untouched.
    const int fd = mkstemps(name.data(), static_cast<int>(suffix.size()));
    if (fd < 0) throw std::runtime_error("mkstemps failed");
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        // A failed or zero-length write ends the loop and leaves the file shorter than bytes.
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    close(fd);
    // The path is set only after the file exists, so the destructor removes only a file this
    // constructor created.
    path_ = name.data();
}

TempFile::~TempFile() { std::remove(path_.c_str()); }

std::vector<uint8_t> read_file(const std::string &path)
{
    std::vector<uint8_t> bytes;
    FILE *file = std::fopen(path.c_str(), "rb");
    if (!file) return bytes;
    uint8_t buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof(buffer), file)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
    std::fclose(file);
    return bytes;
}

std::string fixture_path(const std::string &name) { return std::string(ZQ_FIXTURE_DIR) + "/" + name; }

} // namespace zqtest
