// Fetching the calling thread's error stack as strings.
#pragma once

#include <string>
#include <vector>

#include "zq_quelda.h"

namespace zqtest {

// Fetches and frees the calling thread's messages. `status` receives the
// fetch's status when given; a failed fetch gives no messages.
std::vector<std::string> take_error_messages(zq_status_t *status = nullptr);

extern const char *const kEngineMessage;    // "Zenquil Error (code `00000136`)"
extern const char *const kComponentMessage; // "Zenquil Error (code `0000012C`)"
extern const char *const kOutOfMemoryMessage;
extern const char *const kModelFormatMessage;

} // namespace zqtest
