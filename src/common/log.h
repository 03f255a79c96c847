// Switchable console writer for the library's warnings about input files.
#pragma once

// Writes the formatted text to standard output as it is (no prefix, no
// newline, no flush) unless logging is switched off.
void zq_log(const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;
