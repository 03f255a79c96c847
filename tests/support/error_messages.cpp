/*
 * Holds the expected texts of the library's error messages. Drains the calling thread's error
 * stack into owned strings, copying each message before the array is handed back to the library.
 */
#include "support/error_messages.h"

namespace zqtest {

const char *const kEngineMessage = "Zenquil Error (code `00000136`)";
const char *const kComponentMessage = "Zenquil Error (code `0000012C`)";
const char *const kOutOfMemoryMessage = "Failed to allocate, out of memory.";
const char *const kModelFormatMessage =
    "Quelda model (.zq) file has incorrect format or belongs to a different platform.";

std::vector<std::string> take_error_messages(zq_status_t *status)
{
    char **messages = nullptr;
    int32_t count = 0;
    const zq_status_t fetched = zq_get_error_stack(&messages, &count);
    if (status) *status = fetched;
    std::vector<std::string> out;
    // A null array gives an empty result whatever the count says.
    if (messages) {
        for (int32_t i = 0; i < count; ++i) out.emplace_back(messages[i]);
        zq_free_error_stack(messages);
    }
    return out;
}

} // namespace zqtest
