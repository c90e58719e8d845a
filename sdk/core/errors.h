#pragma once
// Error codes, the exception that carries them, and the report printed where an error is raised.
#include "sdk/core/types.h"

enum dng_error_code : int32 {
    dng_error_none = 0,
    dng_error_unknown = 100000,
    dng_error_not_yet_implemented = 100001,
    dng_error_silent = 100002,
    dng_error_user_canceled = 100003,
    dng_error_host_insufficient = 100004,
    dng_error_memory = 100005,
    dng_error_bad_format = 100006,
    dng_error_matrix_math = 100007,
    dng_error_open_file = 100008,
    dng_error_read_file = 100009,
    dng_error_write_file = 100010,
    dng_error_end_of_file = 100011,
    dng_error_file_is_damaged = 100012,
    dng_error_image_too_big_dng = 100013,
    dng_error_image_too_big_tiff = 100014,
    dng_error_unsupported_dng = 100015,
    dng_error_overflow = 100016,
};

// Deliberately not derived from std::exception: the run tells layer errors from
// standard exceptions by type.
class dng_exception {
public:
    explicit dng_exception(dng_error_code code) : fErrorCode(code) {}
    dng_error_code ErrorCode() const { return fErrorCode; }

private:
    dng_error_code fErrorCode;
};

// The fixed message of a code; null for the silent codes and unknown values.
const char* ErrorCodeMessage(dng_error_code code);

// Prints "*** Error: %s ***\n" or "*** Error: %s (%s) ***\n" to standard error.
void ReportError(const char* message, const char* subMessage = nullptr);

// Reports (unless the code is silent) and throws.
[[noreturn]] void Throw_dng_error(dng_error_code code, const char* subMessage = nullptr, bool silent = false);

[[noreturn]] inline void ThrowProgramError(const char* sub = nullptr) { Throw_dng_error(dng_error_unknown, sub); }
[[noreturn]] inline void ThrowNotYetImplemented(const char* sub = nullptr) { Throw_dng_error(dng_error_not_yet_implemented, sub); }
[[noreturn]] inline void ThrowSilentError() { Throw_dng_error(dng_error_silent, nullptr, true); }
[[noreturn]] inline void ThrowUserCanceled() { Throw_dng_error(dng_error_user_canceled, nullptr, true); }
[[noreturn]] inline void ThrowMemoryFull(const char* sub = nullptr) { Throw_dng_error(dng_error_memory, sub); }
[[noreturn]] inline void ThrowBadFormat(const char* sub = nullptr) { Throw_dng_error(dng_error_bad_format, sub); }
[[noreturn]] inline void ThrowMatrixMath(const char* sub = nullptr) { Throw_dng_error(dng_error_matrix_math, sub); }
[[noreturn]] inline void ThrowOpenFile(const char* sub = nullptr, bool silent = false) { Throw_dng_error(dng_error_open_file, sub, silent); }
[[noreturn]] inline void ThrowReadFile(const char* sub = nullptr) { Throw_dng_error(dng_error_read_file, sub); }
[[noreturn]] inline void ThrowWriteFile(const char* sub = nullptr) { Throw_dng_error(dng_error_write_file, sub); }
[[noreturn]] inline void ThrowEndOfFile(const char* sub = nullptr) { Throw_dng_error(dng_error_end_of_file, sub); }
[[noreturn]] inline void ThrowFileIsDamaged(const char* sub = nullptr) { Throw_dng_error(dng_error_file_is_damaged, sub); }
[[noreturn]] inline void ThrowImageTooBigDNG(const char* sub = nullptr) { Throw_dng_error(dng_error_image_too_big_dng, sub); }
[[noreturn]] inline void ThrowImageTooBigTIFF(const char* sub = nullptr) { Throw_dng_error(dng_error_image_too_big_tiff, sub); }
[[noreturn]] inline void ThrowUnsupportedDNG(const char* sub = nullptr) { Throw_dng_error(dng_error_unsupported_dng, sub); }
[[noreturn]] inline void ThrowOverflow(const char* sub = nullptr) { Throw_dng_error(dng_error_overflow, sub); }
