// POSIX file open: regular files only, and never a blocking open.
#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/platform.h"

namespace {

bool is_regular_file(int fd)
{
    struct stat info;
    return ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
}

bool clear_nonblocking(int fd)
{
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

} // namespace

FILE *zq_fopen(const char *path_utf8, const char *mode)
{
    if (!path_utf8 || !zq_read_only_mode(mode)) return nullptr;
    // Without O_NONBLOCK, opening a FIFO for reading waits for a writer,
    // possibly for ever.
    const int fd = ::open(path_utf8, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    FILE *file = is_regular_file(fd) && clear_nonblocking(fd) ? ::fdopen(fd, mode) : nullptr;
    if (!file) ::close(fd);
    return file;
}
#endif
