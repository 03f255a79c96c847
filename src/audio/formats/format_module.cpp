/*
 * Compares text's bytes, without its NUL, at an offset of the sniffed head.
 */
#include "audio/formats/format_module.h"

#include <cstring>

bool zq_head_has(const uint8_t head[ZQ_AUDIO_SNIFF_BYTES], int32_t offset, const char *text)
{
    return std::memcmp(head + offset, text, std::strlen(text)) == 0;
}
