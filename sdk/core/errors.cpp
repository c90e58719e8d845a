/*
 * Maps error codes to fixed messages, prints them to standard error and throws them as
 * dng_exception. Throw_dng_error prints only when the call is not silent and the code has a
 * message, and it always throws.
 */
#include "sdk/core/errors.h"

#include <cstdio>

#include "platform/interrupt.h"

const char* ErrorCodeMessage(dng_error_code code)
{
    switch (code) {
    case dng_error_unknown: return "Unknown error";
    case dng_error_not_yet_implemented: return "Not yet implemented";
    case dng_error_host_insufficient: return "Host insufficient";
    case dng_error_memory: return "Unable to allocate memory";
    case dng_error_bad_format: return "File format is invalid";
    case dng_error_matrix_math: return "Matrix math error";
    case dng_error_open_file: return "Unable to open file";
    case dng_error_read_file: return "File read error";
    case dng_error_write_file: return "File write error";
    case dng_error_end_of_file: return "Unexpected end-of-file";
    case dng_error_file_is_damaged: return "File is damaged";
    case dng_error_image_too_big_dng: return "Image is too big to save as DNG";
    case dng_error_image_too_big_tiff: return "Image is too big to save as TIFF";
    case dng_error_unsupported_dng: return "DNG version is unsupported";
    case dng_error_overflow: return "Arithmetic overflow/underflow";
    // dng_error_none and the silent and user-canceled codes reach here, so Throw_dng_error never
    // prints them.
    default: return nullptr;
    }
}

void ReportError(const char* message, const char* subMessage)
{
    // Nothing is printed while platform::interruptInProgress() reports true.
    if (platform::interruptInProgress()) return;
    // A null or empty sub-message gives the short form.
    if (subMessage && subMessage[0])
        std::fprintf(stderr, "*** Error: %s (%s) ***\n", message, subMessage);
    else
        std::fprintf(stderr, "*** Error: %s ***\n", message);
    std::fflush(stderr);
}

void Throw_dng_error(dng_error_code code, const char* subMessage, bool silent)
{
    const char* message = ErrorCodeMessage(code);
    if (!silent && message)
        ReportError(message, subMessage);
    // The exception is thrown even when nothing was printed.
    throw dng_exception(code);
}
