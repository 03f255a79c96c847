// File names as the structured outputs write them.
#pragma once

#include <string>

// A JSON string's content: quotes, backslashes and control characters
// escaped, and U+FFFD for each byte that is not part of a UTF-8 character.
std::string json_escape(const char *text);

// An RTTM file id, one field of UTF-8 text: the file name without folders and
// extension, with '_' for each whitespace or control character and each byte
// that is not UTF-8; "audio" when nothing is left.
std::string rttm_id(const char *path);
