/*
 * Computes whole-image statistics for the exposure code: sample extremes, clipped extremes by
 * rank, a histogram median and three-way counts. The extremes and the counts split rows among
 * ctx.threads workers through parallelize, each worker folding into its own slot of a partial
 * vector that is reduced afterwards; the ranks and the median run on the calling thread. A clipped
 * extreme whose rank reaches the pixel count falls back to the plain extreme, which needs no value
 * list.
 */
#include "analysis/statistics.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "app/ZaffrelCtx.h"
#include "app/parallelize.h"

namespace exposure {

namespace {

constexpr float kLargest = std::numeric_limits<float>::max();

const float* firstFloat(const dng_pixel_buffer& buf, uint32 row)
{
    return buf.ConstPixel_real32(buf.fArea.t + (int32)row, buf.fArea.l, buf.fPlane);
}

size_t samplesPerRow(const dng_image& image) { return (size_t)image.Bounds().W() * image.Planes(); }

// Folds the samples into per-worker partials; the kernel skips either side when its vector is null.
void minMaxPass(const ZaffrelCtx& ctx, const char* label, const dng_image& image, std::vector<float>* mins,
                std::vector<float>* maxs)
{
    const dng_pixel_buffer& buf = image.Buffer();
    const size_t perRow = samplesPerRow(image);
    // Each worker reads rows [first, end) as one run of (end - first) x perRow floats and folds
    // them into its own slot. A NaN never wins std::min or std::max against the running value, so
    // NaNs are skipped.
    parallelize(ctx, label, image.Bounds().H(), [&](int32 worker, uint32 first, uint32 end) {
        const float* p = firstFloat(buf, first);
        const size_t n = (size_t)(end - first) * perRow;
        if (mins) {
            float m = (*mins)[worker];
            for (size_t i = 0; i < n; ++i) m = std::min(m, p[i]);
            (*mins)[worker] = m;
        }
        if (maxs) {
            float m = (*maxs)[worker];
            for (size_t i = 0; i < n; ++i) m = std::max(m, p[i]);
            (*maxs)[worker] = m;
        }
    });
}

// The pixel values the clipped statistics rank: samples of a one-plane image, the largest
// (or smallest) sample of each three-plane pixel.
std::vector<float> pixelValues(const dng_image& image, bool largest, const char* planeMessage)
{
    const uint32 planes = image.Planes();
    if (planes != 1 && planes != 3) ThrowNotYetImplemented(planeMessage);
    const dng_pixel_buffer& buf = image.Buffer();
    const uint32 height = image.Bounds().H();
    const uint32 width = image.Bounds().W();
    std::vector<float> values;
    try {
        // Reserved up front so the pushes never reallocate; a failed reservation becomes the SDK's
        // memory-full error.
        values.reserve((size_t)height * width);
    } catch (const std::bad_alloc&) {
        ThrowMemoryFull();
    }
    for (uint32 r = 0; r < height; ++r) {
        const float* p = firstFloat(buf, r);
        for (uint32 c = 0; c < width; ++c, p += buf.fColStep) {
            if (planes == 1) values.push_back(*p);
            else if (largest) values.push_back(std::max({p[0], p[buf.fPlaneStep], p[2 * buf.fPlaneStep]}));
            else values.push_back(std::min({p[0], p[buf.fPlaneStep], p[2 * buf.fPlaneStep]}));
        }
    }
    return values;
}

// Rank round(fraction x N) with halves away from zero. Worked out in double precision: in
// single precision large pixel counts round away from N and miss the plain-extreme case, or
// land past the end of the value list.
uint64 rankOf(double hundredsOfPixels, uint64 n)
{
    // Example: 1,000,000 pixels clipped at 0.1 percent give (100 - 0.1) x n / 100 = 999,000, so
    // ascending index 999,000 is chosen and 999 pixels lie above it. A NaN or non-positive k
    // becomes 0; n or more becomes n.
    const double k = std::floor(hundredsOfPixels / 100.0 + 0.5);
    if (!(k > 0.0)) return 0;
    if (k >= (double)n) return n;
    return (uint64)k;
}

float selectRank(std::vector<float>& values, uint64 k)
{
    auto nth = values.begin() + (std::ptrdiff_t)k;
    std::nth_element(values.begin(), nth, values.end());
    return *nth;
}

} // namespace

float findMinValue(const ZaffrelCtx& ctx, const dng_image& image)
{
    std::vector<float> mins((size_t)ctx.threads, kLargest);
    minMaxPass(ctx, "findMinValue", image, &mins, nullptr);
    return *std::min_element(mins.begin(), mins.end());
}

float findMaxValue(const ZaffrelCtx& ctx, const dng_image& image)
{
    std::vector<float> maxs((size_t)ctx.threads, -kLargest);
    minMaxPass(ctx, "findMaxValue", image, nullptr, &maxs);
    return *std::max_element(maxs.begin(), maxs.end());
}

std::tuple<float, float> findMinMaxValues(const ZaffrelCtx& ctx, const dng_image& image)
{
    std::vector<float> mins((size_t)ctx.threads, kLargest);
    std::vector<float> maxs((size_t)ctx.threads, -kLargest);
    minMaxPass(ctx, "findMinValue", image, &mins, &maxs);
    return {*std::min_element(mins.begin(), mins.end()), *std::max_element(maxs.begin(), maxs.end())};
}

float findClippedMaxValue(const ZaffrelCtx& ctx, const dng_image& image, float percent)
{
    const uint32 n = image.Bounds().W() * image.Bounds().H();
    const uint64 k = rankOf((100.0 - (double)percent) * (double)n, n);
    // Percent 0, or an empty image (n = 0), gives k == n: the largest sample over all planes
    // equals the largest per-pixel maximum, so no list is built.
    if (k == n) return findMaxValue(ctx, image);
    std::vector<float> values = pixelValues(image, true, "Unexpected number of image planes in findClippedMaxValue");
    return selectRank(values, k);
}

float findClippedMinValue(const ZaffrelCtx& ctx, const dng_image& image, float percent)
{
    const uint32 n = image.Bounds().W() * image.Bounds().H();
    // The rank counts up from the smallest per-pixel minimum: percent 0 gives k = 0 and is
    // selected from the list; only k == n takes the plain-minimum path.
    const uint64 k = rankOf((double)n * (double)percent, n);
    if (k == n) return findMinValue(ctx, image);
    std::vector<float> values = pixelValues(image, false, "Unexpected number of image planes in findClippedMinValue");
    return selectRank(values, k);
}

float findMedianValue(const ZaffrelCtx&, const dng_image& image, float low, float high, uint32 bins)
{
    const float middle = (low + high) * 0.5f;
    if (bins == 0) return middle;

    const uint32 height = image.Bounds().H();
    const uint32 width = image.Bounds().W();
    const uint32 n = width * height;
    const uint32 planes = image.Planes();
    const uint32 type = image.PixelType();
    const float span = high - low;

    std::vector<uint64> histogram(bins, 0);
    auto count = [&](float v) {
        // Out-of-range and NaN values go uncounted but still count in n, so half is half of every
        // pixel.
        if (!(v >= low && v <= high)) return;
        // An empty range (a constant image) puts everything into the first bin instead of 0/0.
        uint32 bin = 0;
        if (span > 0.0f) {
            const float x = (v - low) / span * (float)bins;
            // A value equal to high gives x == bins and joins the last bin. Example: low 0, high
            // 1, 4 bins, v = 0.6 gives x = 2.4, bin 2.
            bin = x < (float)bins ? (uint32)x : bins - 1;
        }
        histogram[std::min(bin, bins - 1)]++;
    };

    // Other pixel types or plane counts leave the histogram empty, and the search below then
    // returns middle, or the first bin's centre when n < 2 makes half 0.
    if ((type == ttShort || type == ttFloat) && (planes == 1 || planes == 3)) {
        const dng_pixel_buffer& buf = image.Buffer();
        for (uint32 r = 0; r < height; ++r) {
            const void* row = buf.ConstPixel(buf.fArea.t + (int32)r, buf.fArea.l, buf.fPlane);
            for (uint32 c = 0; c < width; ++c) {
                float v;
                if (type == ttShort) {
                    const uint16* p = static_cast<const uint16*>(row) + (size_t)c * buf.fColStep;
                    const uint16 m = planes == 1 ? p[0] : std::max({p[0], p[buf.fPlaneStep], p[2 * buf.fPlaneStep]});
                    v = (float)m / 65535.0f;
                } else {
                    const float* p = static_cast<const float*>(row) + (size_t)c * buf.fColStep;
                    v = planes == 1 ? p[0] : std::max({p[0], p[buf.fPlaneStep], p[2 * buf.fPlaneStep]});
                }
                count(v);
            }
        }
    }

    const uint64 half = n / 2;
    uint64 total = 0;
    for (uint32 i = 0; i < bins; ++i) {
        total += histogram[i];
        // Example: low 0, high 1, 4 bins, half reached at i = 2 returns 2.5 / 4 = 0.625.
        if (total >= half) return low + span * ((float)i + 0.5f) / (float)bins;
    }
    return middle;
}

BucketCounts countBuckets(const ZaffrelCtx& ctx, const dng_image& image, float low, float high)
{
    const uint32 type = image.PixelType();
    if (type != ttFloat && type != ttShort) ThrowProgramError("countBuckets: neither float nor 16-bit samples");
    std::vector<BucketCounts> partial((size_t)ctx.threads);
    const dng_pixel_buffer& buf = image.Buffer();
    const size_t perRow = samplesPerRow(image);
    // 16-bit samples are compared as raw values converted to float, not divided by 65535, so low
    // and high are in the image's own units. A NaN passes none of the three tests.
    auto count = [&](const auto* p, size_t n, BucketCounts& c) {
        for (size_t i = 0; i < n; ++i) {
            const float v = (float)p[i];
            if (v < low) c.below++;
            else if (v <= high) c.between++;
            else if (v > high) c.above++;
        }
    };
    parallelize(ctx, "countBuckets", image.Bounds().H(), [&](int32 worker, uint32 first, uint32 end) {
        const size_t n = (size_t)(end - first) * perRow;
        // Counted in a local copy and stored back once per chunk, so the shared vector is written
        // only at the end.
        BucketCounts c = partial[worker];
        if (type == ttFloat) count(firstFloat(buf, first), n, c);
        else count(buf.ConstPixel_uint16(buf.fArea.t + (int32)first, buf.fArea.l, buf.fPlane), n, c);
        partial[worker] = c;
    });
    BucketCounts t;
    for (const BucketCounts& c : partial) {
        t.below += c.below;
        t.between += c.between;
        t.above += c.above;
    }
    return t;
}

std::tuple<float, float, float> threeBucketProblem(const ZaffrelCtx& ctx, const dng_image& image, float low,
                                                   float high)
{
    const BucketCounts t = countBuckets(ctx, image, low, high);
    const double all = (double)(t.below + t.between + t.above);
    // An empty image or one of only NaNs returns zero fractions instead of dividing 0 by 0.
    if (all == 0.0) return {0.0f, 0.0f, 0.0f};
    return {(float)(t.below / all), (float)(t.between / all), (float)(t.above / all)};
}

} // namespace exposure
