// File names as the outputs write them.
#pragma once

#include <string>

// A JSON string's content: quotes, backslashes and control characters
// escaped, and U+FFFD for each byte that is not part of a UTF-8 character.
std::string json_escape(const char *text);

// A file name on one line of text, as the table's headings and the messages
// on standard error show it: each control character (U+0000 to U+001F,
// U+007F to U+009F) written as \u and four hexadecimal digits, everything else
// as it is.
std::string table_name(const char *text);

// An RTTM file id, one field of UTF-8 text: the file name without folders
// ('/' separates them, and on Windows '\\' too) and extension, with '_' for each whitespace or control character and each byte
// that is not UTF-8; "audio" when nothing is left.
std::string rttm_id(const char *path);
