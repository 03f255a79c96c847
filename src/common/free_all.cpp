/*
 * Frees each variadic pointer up to the first null and returns status, for one-line failure
 * returns.
 */
#include "common/free_all.h"

#include <cstdarg>

#include "common/alloc.h"

zq_status_t zq_free_all(zq_status_t status, ...)
{
    va_list args;
    va_start(args, status);
    for (void *pointer = va_arg(args, void *); pointer; pointer = va_arg(args, void *)) zq_mem_free(pointer);
    va_end(args);
    return status;
}
