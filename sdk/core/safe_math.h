/*
 * Wraps the compiler's overflow-checking builtins for int32, uint32 and uint64 arithmetic. Where
 * the result would wrap, each helper throws a program error with the caller's text or a default
 * one. Also rounds a double to int32 under a range check, and pins a value between two bounds.
 */
#pragma once
// Overflow-checked integer arithmetic and rounding; each failure raises 100000 with a fixed text.
#include <cmath>
#include <limits>

#include "sdk/core/errors.h"

inline int32 SafeInt32Add(int32 a, int32 b, const char* what = "Overflow in int32 addition")
{
    int32 r;
    if (__builtin_add_overflow(a, b, &r)) ThrowProgramError(what);
    return r;
}
inline int32 SafeInt32Sub(int32 a, int32 b, const char* what = "Overflow in int32 subtraction")
{
    int32 r;
    if (__builtin_sub_overflow(a, b, &r)) ThrowProgramError(what);
    return r;
}
inline int32 SafeInt32Mult(int32 a, int32 b, const char* what = "Overflow in int32 multiplication")
{
    int32 r;
    if (__builtin_mul_overflow(a, b, &r)) ThrowProgramError(what);
    return r;
}
inline uint32 SafeUint32Add(uint32 a, uint32 b, const char* what = "Overflow in uint32 addition")
{
    uint32 r;
    if (__builtin_add_overflow(a, b, &r)) ThrowProgramError(what);
    return r;
}
// Unsigned subtraction underflows only when b exceeds a, so one comparison suffices: 3 - 5 throws
// and 5 - 5 gives 0.
inline uint32 SafeUint32Sub(uint32 a, uint32 b, const char* what = "Underflow in uint32 subtraction")
{
    if (b > a) ThrowProgramError(what);
    return a - b;
}
inline uint32 SafeUint32Mult(uint32 a, uint32 b, const char* what = "Overflow in uint32 multiplication")
{
    uint32 r;
    if (__builtin_mul_overflow(a, b, &r)) ThrowProgramError(what);
    return r;
}
inline uint64 SafeUint64Mult(uint64 a, uint64 b, const char* what = "Overflow in uint64 multiplication")
{
    uint64 r;
    if (__builtin_mul_overflow(a, b, &r)) ThrowProgramError(what);
    return r;
}
inline uint64 SafeUint64Add(uint64 a, uint64 b, const char* what = "Overflow in uint64 addition")
{
    uint64 r;
    if (__builtin_add_overflow(a, b, &r)) ThrowProgramError(what);
    return r;
}

// Rounds half away from zero.
inline int32 Round_int32(real64 x)
{
    // The range test runs on the rounded value, so 2147483647.4 passes while 2147483647.5 rounds
    // to 2147483648 and throws. The negated test also sends NaN to the throw, since every
    // comparison with NaN is false.
    const real64 r = x >= 0.0 ? std::floor(x + 0.5) : std::ceil(x - 0.5);
    if (!(r >= (real64)std::numeric_limits<int32>::min() && r <= (real64)std::numeric_limits<int32>::max()))
        ThrowProgramError("Overflow in Round_int32");
    return (int32)r;
}

// Tests lo first: Pin(0, 300, 255) is 255 and Pin(0, -4, 255) is 0. With lo > hi, a value below lo
// gives lo and any other gives hi.
template <typename T>
inline T Pin(T lo, T x, T hi) { return x < lo ? lo : (x > hi ? hi : x); }
