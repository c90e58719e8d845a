/*
 * Makes small in-memory images and runs for the operation tests. A run built here supplies the
 * host that allocates each image, samples are read and written through pointers into the image
 * buffer, and the other helpers compare two images sample for sample, draw numbers that repeat
 * from a seed, and check that a piece of code throws a given layer error.
 */
#pragma once
// Small images and run contexts made in code for the operation tests.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "app/Zaffrel.h"
#include "sdk/dng.h"

namespace testimg {

// The thread count is set before tweak runs, so a tweak can still change it along with any other
// field of the context.
inline std::unique_ptr<Zaffrel> makeRun(int32 threads = 2, const std::function<void(ZaffrelCtx&)>& tweak = {})
{
    ZaffrelCtx opts;
    opts.threads = threads;
    if (tweak) tweak(opts);
    return std::make_unique<Zaffrel>(opts);
}

// The rectangle starts at row 0 and column 0, so at() and fill() index rows and columns from zero.
inline AutoPtr<dng_image> makeImage(Zaffrel& z, uint32 height, uint32 width, uint32 planes, uint32 pixelType)
{
    return AutoPtr<dng_image>(z.host->Make_dng_image(dng_rect(height, width), planes, pixelType));
}

// T must be the sample type of the image's pixel type, because the address is cast to it as is;
// this overload uses DirtyPixel so that writes go through it.
template <typename T>
T& at(dng_image& img, uint32 r, uint32 c, uint32 p = 0)
{
    return *static_cast<T*>(img.Buffer().DirtyPixel((int32)r, (int32)c, p));
}
template <typename T>
const T& at(const dng_image& img, uint32 r, uint32 c, uint32 p = 0)
{
    return *static_cast<const T*>(img.Buffer().ConstPixel((int32)r, (int32)c, p));
}

// Sets every sample to f(row, column, plane).
template <typename T, typename F>
void fill(dng_image& img, F f)
{
    for (uint32 r = 0; r < img.Height(); ++r)
        for (uint32 c = 0; c < img.Width(); ++c)
            for (uint32 p = 0; p < img.Planes(); ++p) at<T>(img, r, c, p) = (T)f(r, c, p);
}

inline bool sameSamples(const dng_image& a, const dng_image& b)
{
    if (!(a.Bounds() == b.Bounds()) || a.Planes() != b.Planes() || a.PixelType() != b.PixelType()) return false;
    // fRowStep counts samples per row, so a 2 x 3 single-plane 16-bit image with a row step of 4
    // compares 2 * 4 * 2 = 16 bytes, row padding included; the zero case skips memcmp on an empty
    // image.
    const size_t bytes = (size_t)a.Height() * a.Buffer().fRowStep * a.PixelSize();
    return bytes == 0 || std::memcmp(a.Buffer().fData, b.Buffer().fData, bytes) == 0;
}

// Small deterministic generator (same sequence on every platform).
struct Lcg {
    uint64 state;
    // The seed is stepped once here, so seed 0 still starts from a nonzero state.
    explicit Lcg(uint64 seed) : state(seed * 6364136223846793005ull + 1442695040888963407ull) {}
    uint32 next()
    {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return (uint32)(state >> 33);
    }
    // next() keeps the top 31 bits (0 to 2^31 - 1), so adding 0.5 and dividing by 2^31 gives a
    // value strictly between 0 and 1.
    double uniform() { return (next() + 0.5) / 2147483648.0; }
};

// Runs f, expects a layer error with that code, and returns what was printed to standard error.
template <typename F>
std::string expectDngError(dng_error_code code, F f)
{
    // Standard error is captured before f runs, so whatever f prints is returned along with the
    // result of the check.
    testing::internal::CaptureStderr();
    bool thrown = false;
    try {
        f();
    } catch (const dng_exception& e) {
        thrown = true;
        EXPECT_EQ(e.ErrorCode(), code);
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(thrown) << "no error raised";
    return err;
}

} // namespace testimg
