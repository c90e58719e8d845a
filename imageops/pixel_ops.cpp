/*
 * Per-sample arithmetic on whole images: offsetting, dark-frame subtraction, summing frames and
 * storing their mean, inversion, masking and the mean level. add, subtract and invert split the
 * rows into bands with parallelize and walk each band's samples as one flat run from its first
 * row, so any two images walked this way must first pass requireSameLayout. addSamples and
 * storeMean go row by row with each buffer's own column and plane steps, so a float sum can pair
 * with a 16-bit frame stored differently. Only 16-bit and float samples are handled; other types
 * throw. intersect and sum run on the calling thread.
 */
#include "imageops/pixel_ops.h"

#include <algorithm>
#include <cmath>

#include "app/parallelize.h"

namespace pixel {

namespace {

// The sample of row 0, column 0, plane 0 of the image's bounds; slices of rows are runs of
// row-step samples from there.
template <typename T>
T* firstSample(dng_pixel_buffer& buf)
{
    return static_cast<T*>(buf.DirtyPixel(buf.fArea.t, buf.fArea.l, buf.fPlane));
}
template <typename T>
const T* firstSample(const dng_pixel_buffer& buf)
{
    return static_cast<const T*>(buf.ConstPixel(buf.fArea.t, buf.fArea.l, buf.fPlane));
}

// Rows are counted from the top of the area, and a band is a block of whole row steps. For
// example, with a row step of 3000, rows [4, 6) start at sample 12000 and run for 6000 samples.
inline size_t runStart(const dng_pixel_buffer& buf, uint32 row) { return (size_t)row * (size_t)buf.fRowStep; }
inline size_t runLength(const dng_pixel_buffer& buf, uint32 first, uint32 end)
{
    return (size_t)(end - first) * (size_t)buf.fRowStep;
}

// The two-image operations walk both buffers with one sample index, so both must be laid out
// alike; otherwise they would read or write past the smaller one.
void requireSameLayout(const dng_image& a, const dng_image& b, const char* message)
{
    const dng_pixel_buffer& x = a.Buffer();
    const dng_pixel_buffer& y = b.Buffer();
    if (!(x.fArea == y.fArea) || x.fPlanes != y.fPlanes || x.fRowStep != y.fRowStep || x.fColStep != y.fColStep ||
        x.fPlaneStep != y.fPlaneStep)
        ThrowProgramError(message);
}

} // namespace

void add(const ZaffrelCtx& ctx, dng_image& image, uint16 value)
{
    // Adding 0 changes nothing in either type, so the pool is not started.
    if (value == 0) return;
    dng_pixel_buffer& buf = image.Buffer();
    const uint32 height = image.Bounds().H();
    parallelize(ctx, "add", height, [&buf, value](uint32 first, uint32 end) {
        const size_t n = runLength(buf, first, end);
        if (buf.fPixelType == ttShort) {
            uint16* p = firstSample<uint16>(buf) + runStart(buf, first);
            // The sum is taken in 32 bits and cut back to 16, so it wraps: 65500 + 100 stores 64.
            for (size_t i = 0; i < n; ++i) p[i] = (uint16)((uint32)p[i] + value);
        } else if (buf.fPixelType == ttFloat) {
            // The float scale puts 1.0 at 65535, so value is scaled down to match.
            const float add = (float)value / 65535.0f;
            float* p = firstSample<float>(buf) + runStart(buf, first);
            for (size_t i = 0; i < n; ++i) p[i] += add;
        } else {
            ThrowNotYetImplemented("Adding unsupported pixel type");
        }
    });
}

void subtract(const ZaffrelCtx& ctx, dng_image& image, const dng_image& dark, uint16 black)
{
    subtract(ctx, image, dark, black, black);
}

void subtract(const ZaffrelCtx& ctx, dng_image& image, const dng_image& dark, uint16 darkBlack, uint16 imageBlack,
              uint32 clippedFrom)
{
    // This check must come before any pointer work, because the dark run below is placed with the
    // image's row step.
    requireSameLayout(image, dark, "Dark frame size does not match the image");
    dng_pixel_buffer& buf = image.Buffer();
    const dng_pixel_buffer& darkBuf = dark.Buffer();
    const uint32 height = dark.Bounds().H();
    parallelize(ctx, "subtract", height, [&, darkBlack, imageBlack, clippedFrom](uint32 first, uint32 end) {
        // The type is checked inside each band, so every band throws on its own for an unsupported
        // type.
        if (buf.fPixelType != ttShort || darkBuf.fPixelType != ttShort)
            ThrowNotYetImplemented("Subtract unsupported pixel type");
        const size_t n = runLength(buf, first, end);
        uint16* p = firstSample<uint16>(buf) + runStart(buf, first);
        // The dark frame's run uses the image's row offset; this holds only because
        // requireSameLayout proved both steps equal.
        const uint16* d = firstSample<uint16>(darkBuf) + runStart(buf, first);
        const int32 db = darkBlack, b = imageBlack;
        for (size_t i = 0; i < n; ++i) {
            const int32 s = p[i];
            // Only dark signal above the dark frame's black counts as excess; a dark sample at or
            // below it takes nothing off.
            const int32 excess = d[i] > db ? d[i] - db : 0;
            // For example, with dark black 100 and image black 100, a dark sample of 130 gives
            // excess 30. A sample of 1000 becomes 970, and 110 becomes 100 (held at black). A
            // sample of 90, already below black, stays 90.
            p[i] = (uint16)((uint32)s >= clippedFrom ? s : std::max(s - excess, std::min(s, b)));
        }
    });
}

void fill(const ZaffrelCtx& ctx, dng_image& image, uint32 value)
{
    const dng_rect b = image.Bounds();
    parallelize(ctx, "fill", b.H(), [&](uint32 first, uint32 end) {
        // The bands are row ranges offset from the bounds' top, so bands never overlap and
        // together cover every row.
        image.SetConstant(value, dng_rect(b.t + (int32)first, b.l, b.t + (int32)end, b.r));
    });
}

void fillReal(const ZaffrelCtx& ctx, dng_image& image, real32 value)
{
    const dng_rect b = image.Bounds();
    parallelize(ctx, "fill", b.H(), [&](uint32 first, uint32 end) {
        image.SetConstant_real32(value, dng_rect(b.t + (int32)first, b.l, b.t + (int32)end, b.r));
    });
}

namespace {

// The same area and planes, each image walked with its own steps (a float image's rows may be
// laid out otherwise than a 16-bit one's).
void requireSameArea(const dng_image& a, const dng_image& b, const char* message)
{
    if (!(a.Bounds() == b.Bounds()) || a.Planes() != b.Planes()) ThrowProgramError(message);
}

// A row's samples follow one another, planes interleaved: the row is one run of W x planes.
bool rowsContiguous(const dng_pixel_buffer& buf, uint32 planes)
{
    // For example, with 3 planes, a column step of 3 and a plane step of 1, each row is one run of
    // 3W samples, and a single index can walk both images.
    return buf.fColStep == (int32)planes && (planes == 1 || buf.fPlaneStep == 1);
}

} // namespace

void addSamples(const ZaffrelCtx& ctx, dng_image& sum, const dng_image& samples, int32 shift)
{
    requireSameArea(sum, samples, "Dark frame size does not match the image");
    dng_pixel_buffer& to = sum.Buffer();
    const dng_pixel_buffer& from = samples.Buffer();
    // Only a float running sum fed by 16-bit frames is supported.
    if (to.fPixelType != ttFloat || from.fPixelType != ttShort) ThrowNotYetImplemented("Sum unsupported pixel type");
    const dng_rect b = sum.Bounds();
    const uint32 planes = sum.Planes();
    // shift may be negative, so a frame can be lowered to another's black level; the result is not
    // clamped.
    const float add = (float)shift;
    const bool contiguous = rowsContiguous(to, planes) && rowsContiguous(from, planes);
    const size_t rowSamples = (size_t)b.W() * planes;
    parallelize(ctx, "addSamples", b.H(), [&, add](uint32 first, uint32 end) {
        for (uint32 y = first; y < end; ++y) {
            float* s = to.DirtyPixel_real32(b.t + (int32)y, b.l, to.fPlane);
            const uint16* q = from.ConstPixel_uint16(b.t + (int32)y, b.l, from.fPlane);
            // The flat loop is used only when both rows are contiguous; otherwise each buffer's
            // own steps are needed.
            if (contiguous) {
                for (size_t i = 0; i < rowSamples; ++i) s[i] += (float)q[i] + add;
                continue;
            }
            for (uint32 x = 0; x < (uint32)b.W(); ++x)
                for (uint32 p = 0; p < planes; ++p)
                    s[x * to.fColStep + p * to.fPlaneStep] += (float)q[x * from.fColStep + p * from.fPlaneStep] + add;
        }
    });
}

void storeMean(const ZaffrelCtx& ctx, dng_image& image, const dng_image& sum, uint32 count)
{
    requireSameArea(image, sum, "Dark frame size does not match the image");
    dng_pixel_buffer& to = image.Buffer();
    const dng_pixel_buffer& from = sum.Buffer();
    // A count of 0 is refused here, so the division below never divides by zero.
    if (to.fPixelType != ttShort || from.fPixelType != ttFloat || count == 0)
        ThrowNotYetImplemented("Mean unsupported pixel type");
    const dng_rect b = image.Bounds();
    const uint32 planes = image.Planes();
    const double n = (double)count;
    // The mean is rounded half up. For example, a sum of 10 over 4 frames gives 2.5 + 0.5, which
    // floors to 3. A negative mean clamps to 0.
    auto rounded = [n](float sum) { return (uint16)std::clamp(std::floor((double)sum / n + 0.5), 0.0, 65535.0); };
    parallelize(ctx, "storeMean", b.H(), [&](uint32 first, uint32 end) {
        for (uint32 y = first; y < end; ++y) {
            uint16* o = to.DirtyPixel_uint16(b.t + (int32)y, b.l, to.fPlane);
            const float* s = from.ConstPixel_real32(b.t + (int32)y, b.l, from.fPlane);
            for (uint32 x = 0; x < (uint32)b.W(); ++x)
                for (uint32 p = 0; p < planes; ++p)
                    o[x * to.fColStep + p * to.fPlaneStep] = rounded(s[x * from.fColStep + p * from.fPlaneStep]);
        }
    });
}

void invert(const ZaffrelCtx& ctx, dng_image& image)
{
    dng_pixel_buffer& buf = image.Buffer();
    const uint32 height = image.Bounds().H();
    parallelize(ctx, "invert", height, [&buf](uint32 first, uint32 end) {
        const size_t n = runLength(buf, first, end);
        if (buf.fPixelType == ttShort) {
            uint16* p = firstSample<uint16>(buf) + runStart(buf, first);
            // For 16 bits, the bitwise complement equals 65535 - sample: 100 becomes 65435.
            for (size_t i = 0; i < n; ++i) p[i] = (uint16)~p[i];
        } else if (buf.fPixelType == ttFloat) {
            float* p = firstSample<float>(buf) + runStart(buf, first);
            for (size_t i = 0; i < n; ++i) p[i] = 1.0f - p[i];
        } else {
            ThrowNotYetImplemented("Inverting unsupported pixel type");
        }
    });
}

void intersect(dng_image& image, const dng_image& mask)
{
    dng_pixel_buffer& buf = image.Buffer();
    if (buf.fPixelType != ttShort && buf.fPixelType != ttFloat) ThrowNotYetImplemented("Intersect unsupported pixel type");
    requireSameLayout(image, mask, "Mask size does not match the image");
    if (mask.PixelType() != buf.fPixelType) ThrowProgramError("Mask size does not match the image");
    const dng_pixel_buffer& maskBuf = mask.Buffer();
    // The run covers every row of the image. An empty image returns before any sample pointer is
    // taken.
    const size_t n = runLength(buf, 0, image.Bounds().H());
    if (n == 0) return;
    if (buf.fPixelType == ttShort) {
        uint16* a = firstSample<uint16>(buf);
        const uint16* m = firstSample<uint16>(maskBuf);
        // The product fits in 32 bits (65535 × 65535 < 2^32). For example, a full sample under a
        // mask of 32768 becomes 32768.
        for (size_t i = 0; i < n; ++i) a[i] = (uint16)(((uint32)a[i] * (uint32)m[i]) / 65535u);
    } else {
        float* a = firstSample<float>(buf);
        const float* m = firstSample<float>(maskBuf);
        for (size_t i = 0; i < n; ++i) a[i] *= m[i];
    }
}

float sum(const dng_image& image)
{
    const dng_pixel_buffer& buf = image.Buffer();
    const size_t n = runLength(buf, 0, image.Bounds().H());
    if (buf.fPixelType == ttShort) {
        if (n == 0) return 0.0f;
        const uint16* p = firstSample<uint16>(buf);
        // A 64-bit total cannot overflow for any image that fits in memory.
        uint64 total = 0;
        for (size_t i = 0; i < n; ++i) total += p[i];
        // The result is the mean scaled to 0..1. For example, an image of all 65535 returns 1.0.
        return (float)((double)total / (double)n / 65535.0);
    }
    if (buf.fPixelType == ttFloat) {
        if (n == 0) return 0.0f;
        const float* p = firstSample<float>(buf);
        double total = 0.0;
        for (size_t i = 0; i < n; ++i) total += p[i];
        return (float)(total / (double)n);
    }
    ThrowNotYetImplemented("Sum unsupported pixel type");
}

} // namespace pixel
