/*
 * Builds images through the host, writes and reads samples by row, column and plane for float and
 * 16-bit pixels, and compares two images byte for byte. TempDir gives each test its own folder,
 * deleted by its destructor.
 */
#pragma once
// Small images and a throwaway output folder for the stacking tests.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>

#include "app/Zaffrel.h"
#include "sdk/dng.h"
#include "support/dng_errors.h"

namespace stacking_test {

using testsupport::errorOf;

inline AutoPtr<dng_image> makeImage(Zaffrel& z, uint32 rows, uint32 cols, uint32 planes, uint32 type)
{
    AutoPtr<dng_image> img(z.host->Make_dng_image(dng_rect(rows, cols), planes, type));
    return img;
}

// Fills every sample from f(row, col, plane) (the value is cast to the pixel type).
inline void fill(dng_image& img, const std::function<double(int32, int32, uint32)>& f)
{
    dng_pixel_buffer& b = img.Buffer();
    for (int32 r = 0; r < (int32)img.Height(); ++r)
        for (int32 c = 0; c < (int32)img.Width(); ++c)
            for (uint32 p = 0; p < img.Planes(); ++p) {
                const double v = f(r, c, p);
                // Any type other than ttFloat is written as uint16, so only float and 16-bit
                // images suit fill. The cast truncates: 2.9 is stored as 2.
                if (img.PixelType() == ttFloat) *b.DirtyPixel_real32(r, c, p) = (float)v;
                else *b.DirtyPixel_uint16(r, c, p) = (uint16)v;
            }
}

inline double sample(const dng_image& img, int32 r, int32 c, uint32 p)
{
    const dng_pixel_buffer& b = img.Buffer();
    return img.PixelType() == ttFloat ? (double)*b.ConstPixel_real32(r, c, p) : (double)*b.ConstPixel_uint16(r, c, p);
}

inline float fsample(const dng_image& img, int32 r, int32 c, uint32 p)
{
    return *img.Buffer().ConstPixel_real32(r, c, p);
}

inline bool sameBytes(const dng_image& a, const dng_image& b)
{
    // The byte count spans Height rows of fRowStep samples, padding included. Because of the &&
    // order, memcmp runs only after bounds, planes and pixel type all match.
    const size_t bytes = (size_t)a.Height() * a.Buffer().fRowStep * a.PixelSize();
    return a.Bounds() == b.Bounds() && a.Planes() == b.Planes() && a.PixelType() == b.PixelType() &&
           std::memcmp(a.Buffer().fData, b.Buffer().fData, bytes) == 0;
}

// A fresh folder under the system's temporary folder, removed with the fixture.
class TempDir {
public:
    TempDir()
    {
        std::random_device rd;
        // Two random_device draws, joined as decimal text, make a name unlikely to clash with a
        // concurrent test's folder.
        path = std::filesystem::temp_directory_path() / ("zaffrel-test-" + std::to_string(rd()) + std::to_string(rd()));
        std::filesystem::create_directories(path);
    }
    ~TempDir()
    {
        // With the error_code overload, remove_all reports failure instead of throwing in the
        // destructor, and the failure is ignored.
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::filesystem::path path;
};

} // namespace stacking_test
