/*
 * Builds a Zaffrel run with a chosen thread count and demosaic method, allocates images through
 * its host, and reads or writes 16-bit samples. Fills one-plane mosaics from a function, from a
 * seeded random stream, or from a per-plane truth sampled at plane (r&1)+(c&1). sameSamples
 * compares two images exactly. offersDebugImage runs an operation with a debug-image mask in a
 * throwaway folder and reports whether that name was offered.
 */
#pragma once
// Small synthetic mosaics and RGB images for the mosaic tests.
#include <cstdint>
#include <filesystem>
#include <functional>

#include "support/portable.h"
#include <memory>
#include <random>

#include "app/Zaffrel.h"
#include "sdk/dng.h"
#include "support/dng_errors.h"

namespace bayer_test {

using testsupport::errorCodeOf;

// Method defaults to 7, so tests that give only a thread count run with 7 as the context method.
inline std::unique_ptr<Zaffrel> makeRun(int32 threads, int32 method = 7)
{
    ZaffrelCtx opts;
    opts.threads = threads;
    opts.demosaicMethod = method;
    return std::make_unique<Zaffrel>(opts);
}

inline AutoPtr<dng_image> makeImage(Zaffrel& z, uint32 h, uint32 w, uint32 planes, uint32 type = ttShort)
{
    return AutoPtr<dng_image>(z.host->Make_dng_image(dng_rect(h, w), planes, type));
}

// Both overloads address the buffer as uint16 samples; the non-const one returns a writable
// reference.
inline uint16& px(dng_image& img, int32 r, int32 c, uint32 p = 0) { return *img.Buffer().DirtyPixel_uint16(r, c, p); }
inline uint16 px(const dng_image& img, int32 r, int32 c, uint32 p = 0) { return *img.Buffer().ConstPixel_uint16(r, c, p); }

inline AutoPtr<dng_image> mosaicFrom(Zaffrel& z, uint32 h, uint32 w, const std::function<uint16(int32, int32)>& f)
{
    AutoPtr<dng_image> m = makeImage(z, h, w, 1);
    for (int32 r = 0; r < (int32)h; ++r)
        for (int32 c = 0; c < (int32)w; ++c) px(*m, r, c) = f(r, c);
    return m;
}

// A fixed seed gives the same mosaic each time. Values are uniform over 0..maxValue inclusive and
// drawn in row-major order.
inline AutoPtr<dng_image> randomMosaic(Zaffrel& z, uint32 h, uint32 w, uint32 seed, uint16 maxValue = 65535)
{
    std::mt19937 gen(seed);
    std::uniform_int_distribution<int> d(0, maxValue);
    return mosaicFrom(z, h, w, [&](int32, int32) { return (uint16)d(gen); });
}

// A smooth colour image given per plane, and its mosaic.
using PlaneFn = std::function<double(int32 r, int32 c, int32 k)>;

// Rounds half up and clamps, e.g. 1234.5 gives 1235, -3 gives 0 and 70000 gives 65535.
inline uint16 quantize(double v) { return (uint16)std::clamp(v + 0.5, 0.0, 65535.0); }

inline AutoPtr<dng_image> mosaicOf(Zaffrel& z, uint32 h, uint32 w, const PlaneFn& truth)
{
    // Each site takes its own plane's truth: (0,0) plane 0, (0,1) and (1,0) plane 1, (1,1) plane
    // 2.
    return mosaicFrom(z, h, w, [&](int32 r, int32 c) { return quantize(truth(r, c, (r & 1) + (c & 1))); });
}

inline bool sameSamples(const dng_image& a, const dng_image& b)
{
    // Shape and pixel type are compared first, then every sample is read as uint16, and the first
    // difference returns false.
    if (!(a.Bounds() == b.Bounds()) || a.Planes() != b.Planes() || a.PixelType() != b.PixelType()) return false;
    for (int32 r = 0; r < (int32)a.Height(); ++r)
        for (int32 c = 0; c < (int32)a.Width(); ++c)
            for (uint32 p = 0; p < a.Planes(); ++p)
                if (px(a, r, c, p) != px(b, r, c, p)) return false;
    return true;
}

// Whether an operation offers a debug image of the given name to the hook: a selected name
// either reaches the writer before it is available (100001) or leaves a file named after it.
inline bool offersDebugImage(const char* maskName, int32 demosaicMethod,
                             const std::function<void(Zaffrel&, const char* imageFile)>& operation)
{
    // One folder per process and call: tests run side by side.
    static int calls = 0;
    const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                      ("zaffrel_debug_offer_" + std::to_string(testsupport::processId()) + "_" + std::to_string(++calls));
    // Clearing first drops any folder of the same name left behind.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    ZaffrelCtx opts;
    opts.threads = 2;
    opts.demosaicMethod = demosaicMethod;
    opts.saveMaskPattern = maskName;
    opts.outputPath = (dir / "out.dng").string();
    bool hit = false;
    {
        // The run lives only in this block, so it is destroyed before the folder is listed.
        Zaffrel z(opts);
        // Only dng_error_not_yet_implemented counts here; any other error, or none, leaves the
        // answer to the folder scan.
        hit = errorCodeOf([&] { operation(z, (dir / "in.dng").string().c_str()); }) == dng_error_not_yet_implemented;
    }
    // Any file whose name contains maskName also counts as offered.
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        if (entry.path().filename().string().find(maskName) != std::string::npos) hit = true;
    std::filesystem::remove_all(dir);
    return hit;
}

} // namespace bayer_test
