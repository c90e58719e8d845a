#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <vector>

#include "analysis/alignment.h"
#include "app/ExifExposure.h"
#include "app/Zaffrel.h"
#include "imageops/bayer.h"
#include "imageops/rotate.h"
#include "io/ZaffrelIO.h"
#include "platform/paths.h"
#include "app/FrameLayout.h"

namespace {

using OffsetTable = std::vector<dng_point>;

OffsetTable buildPixelShiftTable(uint32 n)
{
    static const int32 base16[16][2] = {{0, 0}, {0, 2}, {2, 2}, {2, 0}, {0, 1}, {0, 3}, {2, 3}, {2, 1},
                                        {1, 1}, {1, 3}, {3, 3}, {3, 1}, {1, 0}, {1, 2}, {3, 2}, {3, 0}};
    static const int32 extra32[16][2] = {{4, 0}, {4, 2}, {6, 2}, {6, 0}, {4, 1}, {4, 3}, {6, 3}, {6, 1},
                                         {5, 1}, {5, 3}, {7, 3}, {7, 1}, {5, 0}, {5, 2}, {7, 2}, {7, 0}};
    static const int32 base8[8][2] = {{0, 0}, {0, 1}, {1, 1}, {1, 0}, {2, 0}, {2, 1}, {3, 1}, {3, 0}};
    OffsetTable table;
    switch (n) {
    case 4:
    case 8:
        for (uint32 k = 0; k < n; ++k) table.emplace_back(base8[k][0], base8[k][1]);
        break;
    case 16:
    case 32:
        for (const auto& e : base16) table.emplace_back(e[0], e[1]);
        if (n == 32)
            for (const auto& e : extra32) table.emplace_back(e[0], e[1]);
        break;
    default:
        ThrowProgramError("Invalid number of images for pixelshift (must be 4, 8, 16, or 32)");
    }
    std::printf("Using %u shot pixelshift mode\n", n);
    return table;
}

// Built at the first use and kept for the process, as the sequence length does not change.
const OffsetTable& pixelShiftTable(uint32 n)
{
    static std::mutex lock;
    static std::unique_ptr<OffsetTable> table;
    std::lock_guard<std::mutex> g(lock);
    if (!table) table = std::make_unique<OffsetTable>(buildPixelShiftTable(n));
    return *table;
}

int32 roundHalfAway(double x) { return (int32)(x >= 0 ? std::floor(x + 0.5) : std::ceil(x - 0.5)); }

// x pixels to the nearest multiple of pixelsPerSensorPixel, halves toward zero: a steady camera
// stays where the sensor's steps put it.
int32 wholeSensorPixels(double x, int32 pixelsPerSensorPixel)
{
    const double q = x / pixelsPerSensorPixel;
    return pixelsPerSensorPixel * (int32)(q >= 0 ? std::ceil(q - 0.5) : std::floor(q + 0.5));
}

// Moves and turns the frame by a random amount, and says by how much, for the alignment test to
// find.
void shiftFrameForTest(Zaffrel& z, uint32 i, dng_negative& frame)
{
    static bool seeded = false;
    if (!seeded) {
        std::srand((unsigned)std::time(nullptr));
        seeded = true;
    }
    const int q1 = std::rand() % 32768;
    const int q2 = std::rand() % 32768;
    const int q3 = std::rand() % 32768;
    const float degrees = (float)(roundHalfAway(q3 * 200.0 / 32767.0) * 0.1 - 10.0);
    const float sv = (float)(roundHalfAway(q2 * 100.0 / 32767.0) * 0.5 - 25.0);
    const float sh = (float)(roundHalfAway(q1 * 100.0 / 32767.0) * 0.5 - 25.0);
    const float radians = (float)(3.1415926 * degrees / 180.0);
    AutoPtr<dng_image> rotated;
    const dng_image& source = *frame.Stage3Image();
    if (!image::rotateImage(z, image::Bilinear, rotated, source, source.Bounds(), radians, dng_point_real64(sv, sh)))
        return;
    std::printf("Test Align %d: %.2f, %.2f, %.2f -> ", (int)i, (double)sh, (double)sv, (double)degrees);
    AutoPtr<dng_image> mosaic;
    bayer::remosaic(z, mosaic, *rotated, bayerRedSite(frame, z.inputPaths[i].Get()));
    frame.SetStage3Image(rotated);
    frame.SetStage2Image(mosaic);
}

// The running merge as the pyramid frame i is aligned to.
void buildAccumulatorPyramid(Zaffrel& z, uint32 i)
{
    char debugName[200];
    std::snprintf(debugName, sizeof debugName, "%s-update-%d", platform::pathStem(z.inputPaths[0].str()).c_str(),
                  (int)i);
    if (z.alignmentMethod == kAlignAbsoluteDifferences || z.alignmentMethod == kAlignCorrelation)
        z.tileLayout->referenceLevelCount =
            alignment::buildGrayPyramid(z, z.referencePyramid, debugName, *z.accumulator, &z.weights());
    else if (z.alignmentMethod == kAlignBitmapsOwnMedians || z.alignmentMethod == kAlignBitmapsScaledMedians)
        z.tileLayout->referenceLevelCount = alignment::buildReferenceMTBPyramid(
            z, *z.tileLayout, z.referencePyramid, debugName, *z.accumulator, z.referenceNegative->NoiseProfile(),
            &z.weights(), z.referenceTileMedians);
}

void buildFramePyramid(Zaffrel& z, const dng_negative& frame, const char* name, dng_point sensorStep)
{
    int32 levels = 0;
    if (z.pixelShift) {
        // The mosaic's cell means, moved back by the sensor step, hold the scene as the
        // reference's do whatever colour phase the camera's move left: every level of the search
        // compares like with like and sees only the camera's own movement.
        const dng_image* mosaic = frame.Stage2Image();
        if (!mosaic || mosaic->Planes() != 1) ThrowProgramError("Pixel-shift alignment needs the frames' mosaics");
        levels = alignment::buildMosaicPyramid(z, z.targetPyramid, name, *mosaic, z.pixelShiftCell(),
                                               frame.Stage3BlackLevel(), sensorStep);
    } else {
        levels = alignment::buildGrayPyramid(z, z.targetPyramid, name, *frame.Stage3Image(), nullptr,
                                             frame.Stage3BlackLevel());
    }
    if (levels != z.tileLayout->referenceLevelCount || !z.referencePyramid)
        ThrowProgramError("Different number of levels in alignment pyramids");
}

// The measured movement as the merge moves the frame: in whole sensor pixels beyond the sensor's
// own step under pixel shift, in whole pixels and a fraction where the output is resampled, else
// in whole 2 x 2 cells, which keep the mosaic's colours in place.
void placeFrame(const Zaffrel& z, const dng_point_real64& r, dng_point sensorStep, dng_point& offset,
                dng_point_real64& fraction, float& angle)
{
    if (z.pixelShift) {
        // The frames stay mosaics, moved by whole pixels, and the movement counts in whole sensor
        // pixels: frames half a pixel apart see the detail finer than the sensor resolves
        // differently (aliased), which no comparison tells from half a pixel of movement.
        offset = dng_point(sensorStep.v + wholeSensorPixels(r.v, z.superResolution),
                           sensorStep.h + wholeSensorPixels(r.h, z.superResolution));
        angle = 0.0f;
    } else if (z.linearOutput || z.remosaicOutput) {
        offset = dng_point((int32)std::floor(r.v), (int32)std::floor(r.h));
        fraction = dng_point_real64(r.v - offset.v, r.h - offset.h);
    } else {
        offset.h = 2 * roundHalfAway(r.h * 0.5);
        offset.v = 2 * roundHalfAway(r.v * 0.5);
        fraction = dng_point_real64(0.0, 0.0);
        angle = 0.0f;
    }
}

} // namespace

void Zaffrel::alignImage(uint32 i, dng_negative& frame, float exifRatio, const char* name, dng_point& offset,
                         dng_point_real64& fraction, float& angle)
{
    offset = dng_point(0, 0);
    fraction = dng_point_real64(0.0, 0.0);
    angle = 0.0f;
    // The sensor's own step of a pixel-shift frame comes from the table; with alignment only what
    // the camera moved beyond it is measured.
    dng_point sensorStep(0, 0);
    if (alignmentMethod == kAlignPixelShiftTable || pixelShift) {
        const OffsetTable& table = pixelShiftTable((uint32)inputPaths.size());
        if (i >= table.size()) ThrowProgramError("Invalid number of images for pixelshift (must be 4, 8, 16, or 32)");
        sensorStep = dng_point(-table[i].v, -table[i].h);
        if (alignmentMethod == kAlignPixelShiftTable) {
            offset = sensorStep;
            return;
        }
    }
    if (i == 0 || !align) return;
    if ((!pixelShift || testAlignment) && !frame.Stage3Image())
        ThrowProgramError("Alignment needs demosaiced images; add -demosaic");

    if (testAlignment) shiftFrameForTest(*this, i, frame);
    if (alignsToAccumulator()) buildAccumulatorPyramid(*this, i);
    buildFramePyramid(*this, frame, name, sensorStep);
    // The running merge stands at the output's exposure, which a float output takes from all inputs.
    float searchRatio = exifRatio;
    if (alignsToAccumulator())
        searchRatio *= outputExposure / exposureOf(0, *referenceNegative);
    // The camera's move counts in whole sensor pixels: under pixel shift the search ends at the
    // sensor's resolution (the doubled frames' level 1).
    const uint32 finestLevel = pixelShift && superResolution > 1 ? 1 : 0;
    const dng_point_real64 r = alignment::computeAlignment(*this, name, *referencePyramid, referenceTileMedians,
                                                           *targetPyramid, searchRatio, angle, frame.NoiseProfile(),
                                                           finestLevel);
    placeFrame(*this, r, sensorStep, offset, fraction, angle);
}
