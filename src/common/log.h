// Switchable console writer for the library's warnings about input files.
#pragma once

// Writes the formatted text to standard output as it is (no prefix, no
// newline, no flush) unless logging is switched off.
void zq_log(const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// Writes one warning about an input file the way every warning looks: in
// yellow, after " [WARN] ", ending the line.
void zq_log_warning(const char *text);

// Holding: between zq_log_hold_begin and zq_log_hold_end the calling thread's
// messages are kept instead of written (logging switched off still drops
// them at once). zq_log_hold_end writes what was kept when `emit` is set and
// forgets it otherwise. A decode attempt that may be thrown away and redone
// holds its warnings so that the file's warnings appear exactly once.
void zq_log_hold_begin();
void zq_log_hold_end(bool emit);
