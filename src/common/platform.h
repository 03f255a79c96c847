// Platform differences in one place: every file the library opens goes
// through zq_fopen, stream positions through zq_ftell64/zq_fseek64, and log
// messages call zq_platform_console_utf8 first.
#pragma once

#include <cstdint>
#include <cstdio>
#if !defined(_WIN32)
#include <sys/types.h>
#endif

// 64-bit stream positions (plain ftell/fseek take a long, which is 32 bits
// on Windows). Same results as ftell/fseek: -1 / non-zero on failure.
#if defined(_WIN32)
inline int64_t zq_ftell64(FILE *stream) { return _ftelli64(stream); }
inline int zq_fseek64(FILE *stream, int64_t offset, int origin) { return _fseeki64(stream, offset, origin); }
#else
inline int64_t zq_ftell64(FILE *stream) { return static_cast<int64_t>(ftello(stream)); }
inline int zq_fseek64(FILE *stream, int64_t offset, int origin)
{
    return fseeko(stream, static_cast<off_t>(offset), origin);
}
#endif

// Opens a regular file for reading (`mode` "r" or "rb"). Anything else (a
// FIFO, a device, a directory) is refused as a failed open: null. A FIFO
// without a writer must not block the caller, and a stream without a size
// cannot be read safely, so the file is opened without blocking, checked
// with fstat and only then switched back to blocking reads. On Windows the
// UTF-8 path and the mode are converted to UTF-16 for _wfopen; a failed
// conversion is a failed open.
FILE *zq_fopen(const char *path_utf8, const char *mode);

// The modes zq_fopen accepts: "r" and "rb".
inline bool zq_read_only_mode(const char *mode)
{
    return mode && mode[0] == 'r' && (mode[1] == '\0' || (mode[1] == 'b' && mode[2] == '\0'));
}

#if defined(_WIN32)
// Sets the console output code page to UTF-8.
void zq_platform_console_utf8();
#else
inline void zq_platform_console_utf8() {}
#endif
