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

#if defined(_WIN32)
// Converts the UTF-8 path and mode to UTF-16 and opens with _wfopen; a failed
// conversion is a failed open.
FILE *zq_fopen(const char *path_utf8, const char *mode);
// Sets the console output code page to UTF-8.
void zq_platform_console_utf8();
#else
inline FILE *zq_fopen(const char *path_utf8, const char *mode) { return std::fopen(path_utf8, mode); }
inline void zq_platform_console_utf8() {}
#endif
