// The library's warnings about input files on standard error, each naming its
// file. On POSIX systems standard output becomes a pipe that the program
// empties after each file; on Windows standard output is pointed at standard
// error, where the library's lines arrive as it writes them.
#include "library_warnings.h"

#include <cerrno>
#include <cstdio>
#include <string>

#if defined(_WIN32)
#include <io.h> // dup, dup2, close
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include "file_names.h"
#include "zq_quelda.h"

namespace {

// Switches the library's warnings off: the results stay on standard output.
FILE *results_on_standard_output()
{
    zq_log_disable();
    return stdout;
}

#if !defined(_WIN32)

int warnings_in = -1;      // the pipe's read end; -1 while the warnings are not taken aside
bool keep_colours = false; // standard error is a terminal

// Neither end of the pipe blocks, and neither is passed on to programs that
// the library might start.
bool prepare_end(int fd)
{
    const int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0 && fcntl(fd, F_SETFD, FD_CLOEXEC) == 0;
}

// The line without its terminal control sequences (ESC '[' ... final byte)
// and without any other escape character.
std::string without_escapes(const std::string &line)
{
    std::string out;
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] != '\x1b') {
            out += line[i];
        } else if (i + 1 < line.size() && line[i + 1] == '[') {
            i += 2; // past the parameters to the final byte
            while (i < line.size() && !(line[i] >= 0x40 && line[i] <= 0x7E)) ++i;
        }
    }
    return out;
}

#endif

} // namespace

FILE *separate_results_from_warnings()
{
    std::fflush(stdout);
#if defined(_WIN32)
    const int saved = dup(fileno(stdout));
    if (saved < 0 && errno == EBADF) return nullptr;
    // With standard error closed, the copy would have taken its place.
    FILE *results = saved >= 0 && saved != fileno(stderr) ? fdopen(saved, "w") : nullptr;
    if (results && dup2(fileno(stderr), fileno(stdout)) >= 0) return results;
    if (results)
        std::fclose(results);
    else if (saved >= 0)
        close(saved);
    return results_on_standard_output();
#else
    // Above the three standard descriptors, so that it never takes the place
    // of a closed one.
    const int saved = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (saved < 0) return errno == EBADF ? nullptr : results_on_standard_output();
    // Without standard error the warnings have nowhere to go.
    int ends[2] = {-1, -1};
    if (fcntl(STDERR_FILENO, F_GETFD) < 0 || pipe(ends) != 0) {
        close(saved);
        return results_on_standard_output();
    }
    // Neither end blocks: a library that wrote more than the pipe holds
    // between two files would lose the rest of its lines, never hang.
    FILE *results = prepare_end(ends[0]) && prepare_end(ends[1]) ? fdopen(saved, "w") : nullptr;
    if (!results || dup2(ends[1], STDOUT_FILENO) < 0) {
        if (results)
            std::fclose(results);
        else
            close(saved);
        close(ends[0]);
        close(ends[1]);
        return results_on_standard_output();
    }
    close(ends[1]);
    warnings_in = ends[0];
    keep_colours = isatty(STDERR_FILENO) == 1;
    return results;
#endif
}

void pass_on_warnings(const char *path)
{
    std::fflush(stdout);
#if defined(_WIN32)
    (void)path;
#else
    std::clearerr(stdout); // a full pipe must not keep later lines out
    if (warnings_in < 0) return;
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t got = read(warnings_in, buffer, sizeof buffer);
        if (got > 0)
            text.append(buffer, static_cast<size_t>(got));
        else if (got < 0 && errno == EINTR)
            continue;
        else
            break; // nothing more for now
    }
    const std::string name = table_name(path);
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        if (!keep_colours) line = without_escapes(line);
        if (line.empty()) continue;
        // The library's warnings begin with a space or a colour.
        const char *gap = line[0] == ' ' || line[0] == '\x1b' ? "" : " ";
        std::fprintf(stderr, "zq-diarize: %s:%s%s\n", name.c_str(), gap, line.c_str());
    }
#endif
}
