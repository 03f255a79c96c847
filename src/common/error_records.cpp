/*
 * Each error record pairs a numeric code with a printf-style format whose placeholders the pushing
 * call supplies in order, for example a name and two ints for ARGUMENT_TOO_SMALL.
 */
#include "common/error.h"

const zq_error_record_t ZQ_ERROR_ARGUMENT_NULL = {100, "Argument `%s` is NULL."};
const zq_error_record_t ZQ_ERROR_ARGUMENT_TOO_SMALL = {
    101, "Argument `%s` value `%d` is less than the minimum acceptable value of `%d`."};
const zq_error_record_t ZQ_ERROR_FILE_FORMAT = {
    105, "%s file has incorrect format or belongs to a different platform."};
const zq_error_record_t ZQ_ERROR_FILE_VERSION = {
    106, "%s file belongs to a different version of the library. File is `%s` while library is `%s`."};
const zq_error_record_t ZQ_ERROR_OUT_OF_MEMORY = {200, "Failed to allocate, out of memory."};
const zq_error_record_t ZQ_ERROR_FILE_OPEN = {201, "Failed to open file `%s`."};
const zq_error_record_t ZQ_ERROR_FILE_READ = {202, "Failed to read from file."};
// A null format makes the push write the generic line with the code as eight hex digits: 210 shows
// as 000000D2.
const zq_error_record_t ZQ_ERROR_OBJECT_STATE = {210, nullptr};
const zq_error_record_t ZQ_ERROR_COMPONENT = {300, nullptr};
const zq_error_record_t ZQ_ERROR_ENGINE = {310, nullptr};
