// Error records and the per-thread error stack.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "zq_quelda.h"

struct zq_error_record_t {
    int32_t code;
    const char *format; // printf-style, or null for "Zenquil Error (code `%08X`)"
};

extern const zq_error_record_t ZQ_ERROR_ARGUMENT_NULL;
extern const zq_error_record_t ZQ_ERROR_ARGUMENT_TOO_SMALL;
extern const zq_error_record_t ZQ_ERROR_FILE_FORMAT;
extern const zq_error_record_t ZQ_ERROR_FILE_VERSION;
extern const zq_error_record_t ZQ_ERROR_OUT_OF_MEMORY;
extern const zq_error_record_t ZQ_ERROR_FILE_OPEN;
extern const zq_error_record_t ZQ_ERROR_FILE_READ;
extern const zq_error_record_t ZQ_ERROR_OBJECT_STATE;
extern const zq_error_record_t ZQ_ERROR_COMPONENT;
extern const zq_error_record_t ZQ_ERROR_ENGINE;

constexpr int ZQ_ERROR_MAX_THREADS = 128;
constexpr int ZQ_ERROR_STACK_DEPTH = 8;
constexpr int ZQ_ERROR_MESSAGE_SIZE = 256;

// Arms the calling thread's stack so that its next push first clears it, and
// creates the shared message array if it is missing. First step of every
// exported entry point that can fail.
void zq_error_stack_mark_reset();

// Formats a message from `record` into the calling thread's stack. Never
// allocates; drops the message when the stack is full or no slot is free.
void zq_error_stack_push(const zq_error_record_t *record, ...);
void zq_error_stack_vpush(const zq_error_record_t *record, va_list args);

// Hands the calling thread's messages to the caller (see zq_get_error_stack).
zq_status_t zq_error_stack_get(char ***messages, int32_t *num_messages);
void zq_error_messages_free(char **messages);
char **zq_error_messages_alloc();
