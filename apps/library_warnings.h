// The library's warnings about input files, taken off standard output and
// passed on to standard error, each naming the file it concerns.
#pragma once

#include <cstdio>

// The library writes its warnings to standard output. This gives the results
// a stream of their own on the original standard output and takes the
// library's writes aside for pass_on_warnings. When the two cannot be kept
// apart (no descriptor to spare, or standard error closed), the warnings are
// switched off and the results go to standard output itself. Returns null,
// with errno set, when standard output is closed.
FILE *separate_results_from_warnings();

// Writes what the library has written since the last call to standard
// error, each line after "zq-diarize: PATH:" (PATH with its control
// characters escaped as the table's headings give them), its colour escapes
// left out unless standard error is a terminal.
void pass_on_warnings(const char *path);
