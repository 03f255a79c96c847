// Platform differences in one place: every file the library opens goes
// through zq_fopen, and log messages call zq_platform_console_utf8 first.
#pragma once

#include <cstdio>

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
