#pragma once
// The DNG error code an operation raises, and what it prints on standard error meanwhile.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "sdk/core/errors.h"

namespace testsupport {

// The code raised by f, or 0 when it returns.
inline int32 errorCodeOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const dng_exception& e) {
        return e.ErrorCode();
    }
    return 0;
}

// As errorCodeOf; printed receives what f wrote to standard error.
inline int32 errorOf(const std::function<void()>& f, std::string* printed = nullptr)
{
    testing::internal::CaptureStderr();
    const int32 code = errorCodeOf(f);
    const std::string err = testing::internal::GetCapturedStderr();
    if (printed) *printed = err;
    return code;
}

} // namespace testsupport
