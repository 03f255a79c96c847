#include "support/capture_stdout.h"

#include <unistd.h>

#include <cstdio>

namespace zqtest {

std::string capture_stdout(const std::function<void()> &body)
{
    std::fflush(stdout);
    FILE *capture = std::tmpfile();
    const int saved = dup(fileno(stdout));
    dup2(fileno(capture), fileno(stdout));
    body();
    std::fflush(stdout);
    dup2(saved, fileno(stdout));
    close(saved);
    std::string text;
    std::rewind(capture);
    char buffer[256];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof(buffer), capture)) > 0) text.append(buffer, n);
    std::fclose(capture);
    return text;
}

} // namespace zqtest
