// File names as the outputs write them: table headings, JSON strings and
// RTTM file ids.
#include "file_names.h"

#include <cstdint>
#include <cstdio>

namespace {

// Length of the well-formed UTF-8 sequence that `p` starts with, its
// character in `code`; 0 when none starts there (a stray continuation byte,
// an overlong form, a surrogate, a value past U+10FFFF, a sequence cut short).
// Stops at the first byte out of range, so never reads past the NUL.
int utf8_sequence(const unsigned char *p, uint32_t *code)
{
    const unsigned char lead = p[0];
    if (lead < 0x80) {
        *code = lead;
        return 1;
    }
    int length = 0;
    uint32_t value = 0;
    unsigned char low = 0x80, high = 0xBF; // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0Fu;
        if (lead == 0xE0) low = 0xA0;  // no overlong form
        if (lead == 0xED) high = 0x9F; // no surrogate
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07u;
        if (lead == 0xF0) low = 0x90;  // no overlong form
        if (lead == 0xF4) high = 0x8F; // nothing past U+10FFFF
    } else {
        return 0;
    }
    for (int i = 1; i < length; ++i) {
        if (p[i] < low || p[i] > high) return 0;
        value = (value << 6) | (p[i] & 0x3Fu);
        low = 0x80;
        high = 0xBF;
    }
    *code = value;
    return length;
}

// Unicode's whitespace and control characters: what a reader that splits a
// line into fields may take for a separator.
bool separates_fields(uint32_t code)
{
    return code <= 0x20 || (code >= 0x7F && code <= 0xA0) || code == 0x1680 ||
           (code >= 0x2000 && code <= 0x200A) || code == 0x2028 || code == 0x2029 || code == 0x202F ||
           code == 0x205F || code == 0x3000;
}

// A character as \u and four hexadecimal digits, as JSON writes it.
void append_u_escape(std::string &out, uint32_t code)
{
    char buffer[8];
    std::snprintf(buffer, sizeof(buffer), "\\u%04x", static_cast<unsigned>(code));
    out += buffer;
}

} // namespace

std::string json_escape(const char *text)
{
    std::string out;
    const auto *p = reinterpret_cast<const unsigned char *>(text);
    while (*p) {
        uint32_t code = 0;
        const int length = utf8_sequence(p, &code);
        if (length == 0) {
            out += "\xEF\xBF\xBD";
            ++p;
            continue;
        }
        if (code == '"' || code == '\\') {
            out += '\\';
            out += static_cast<char>(code);
        } else if (code < 0x20) {
            append_u_escape(out, code);
        } else {
            out.append(reinterpret_cast<const char *>(p), static_cast<size_t>(length));
        }
        p += length;
    }
    return out;
}

std::string table_name(const char *text)
{
    std::string out;
    const auto *p = reinterpret_cast<const unsigned char *>(text);
    while (*p) {
        uint32_t code = 0;
        const int length = utf8_sequence(p, &code);
        if (length == 0) {
            out += static_cast<char>(*p++);
        } else if (code < 0x20 || (code >= 0x7F && code <= 0x9F)) {
            append_u_escape(out, code);
            p += length;
        } else {
            out.append(reinterpret_cast<const char *>(p), static_cast<size_t>(length));
            p += length;
        }
    }
    return out;
}

std::string rttm_id(const char *path)
{
    std::string name = path;
#if defined(_WIN32)
    const size_t slash = name.find_last_of("/\\");
#else
    const size_t slash = name.find_last_of('/'); // a backslash is part of a POSIX file name
#endif
    if (slash != std::string::npos) name = name.substr(slash + 1);
    const size_t dot = name.find_last_of('.');
    if (dot != std::string::npos && dot > 0) name = name.substr(0, dot);
    std::string id;
    const auto *p = reinterpret_cast<const unsigned char *>(name.c_str());
    while (*p) {
        uint32_t code = 0;
        const int length = utf8_sequence(p, &code);
        if (length == 0 || separates_fields(code))
            id += '_';
        else
            id.append(reinterpret_cast<const char *>(p), static_cast<size_t>(length));
        p += length == 0 ? 1 : length;
    }
    return id.empty() ? std::string("audio") : id;
}
