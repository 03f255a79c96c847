/*
 * Captures a stream's output by pointing its file descriptor at a temporary file while body runs,
 * then restoring the descriptor and reading the file back. Both public functions share this path
 * and differ only in the stream.
 */
#include "support/capture_stdout.h"

#include <unistd.h>

#include <cstdio>

namespace zqtest {

namespace {

std::string capture_stream(FILE *stream, const std::function<void()> &body)
{
    // Flushes first so output buffered earlier goes to the real stream, not into the capture.
    std::fflush(stream);
    FILE *capture = std::tmpfile();
    const int saved = dup(fileno(stream));
    dup2(fileno(capture), fileno(stream));
    body();
    // Flushes again before restoring, so body's buffered output lands in the capture.
    std::fflush(stream);
    dup2(saved, fileno(stream));
    close(saved);
    std::string text;
    std::rewind(capture);
    char buffer[256];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof(buffer), capture)) > 0) text.append(buffer, n);
    std::fclose(capture);
    return text;
}

} // namespace

std::string capture_stdout(const std::function<void()> &body) { return capture_stream(stdout, body); }

std::string capture_stderr(const std::function<void()> &body) { return capture_stream(stderr, body); }

} // namespace zqtest
