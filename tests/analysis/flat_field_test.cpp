#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "analysis/flat_field.h"
#include "support/synthetic_images.h"

using namespace testimg;

namespace {

// A negative holding only what the flat field reads: a three-plane 16-bit stage-3 image of
// height x width, its default crop and its black level.
std::unique_ptr<dng_negative> makeFlat(Zaffrel& z, uint32 height, uint32 width, const dng_rect& crop, uint16 black,
                                       const std::function<uint16(uint32, uint32, uint32)>& sample)
{
    auto neg = std::make_unique<dng_negative>();
    AutoPtr<dng_image> img = makeImage(z, height, width, 3, ttShort);
    fill<uint16>(*img, sample);
    neg->SetStage3Image(img);
    neg->SetDefaultCropOrigin((uint32)crop.l, (uint32)crop.t);
    neg->SetDefaultCropSize(crop.W(), crop.H());
    neg->SetStage3BlackLevel(black);
    return neg;
}

bool inside(const dng_rect& r, uint32 y, uint32 x)
{
    return (int32)y >= r.t && (int32)y < r.b && (int32)x >= r.l && (int32)x < r.r;
}

void expectOnesOutside(const dng_image& gain, const dng_rect& crop)
{
    for (uint32 y = 0; y < gain.Height(); ++y)
        for (uint32 x = 0; x < gain.Width(); ++x)
            if (!inside(crop, y, x)) {
                for (uint32 p = 0; p < 3; ++p) ASSERT_EQ(at<float>(gain, y, x, p), 1.0f) << y << "," << x;
            }
}

} // namespace

// Each block gets its own level; 5 percent of its sampled pixels are dark and 5 percent clipped
// outliers, the pixels between sampling steps and outside the crop hold values that would show
// if they were read.
TEST(FlatField, BlockMeansComeFromTheSampledCropPixelsTrimmed)
{
    for (uint8 step : {1, 2}) {
        SCOPED_TRACE(step);
        auto z = makeRun(3, [&](ZaffrelCtx& o) {
            o.superResolution = step;
            o.slicesPerThread = 2;
        });
        const dng_rect crop(5, 7, 5 + 64 * 2 + 40, 7 + 64 * 3 + 24); // 3 x 4 blocks, last ones partial
        const uint32 rows = 3, cols = 4, bs = 64;
        const uint16 black = 600;
        auto level = [&](uint32 br, uint32 bc, uint32 p) -> int32 {
            if (br == 0 && bc == 0 && p == 0) return black - 10; // below black: stores 0
            return black + 100 + 370 * (int32)br + 530 * (int32)bc + 2000 * (int32)p;
        };
        auto neg = makeFlat(*z, 180, 240, crop, black, [&](uint32 y, uint32 x, uint32 p) -> uint16 {
            if (!inside(crop, y, x)) return (x + y) % 2 ? 65535 : 0;
            const uint32 br = (y - crop.t) / bs, bc = (x - crop.l) / bs;
            const uint32 dy = y - crop.t - br * bs, dx = x - crop.l - bc * bs;
            if (dy % step || dx % step) return 9;
            const uint32 bh = std::min<uint32>(bs, crop.b - crop.t - br * bs);
            const uint32 bw = std::min<uint32>(bs, crop.r - crop.l - bc * bs);
            const uint32 perRow = (bw + step - 1) / step;
            const uint32 n = ((bh + step - 1) / step) * perRow;
            const uint32 u = (uint32)(0.05f * (float)n);
            const uint32 j = (dy / step) * perRow + dx / step;
            if (j < u) return 0;
            if (j >= n - u) return 65535;
            return (uint16)level(br, bc, p);
        });
        const auto means = exposure::flatBlockMeans(*z, *neg->Stage3Image(), crop, 6, step, black);
        for (uint32 p = 0; p < 3; ++p) {
            ASSERT_EQ(means[p].size(), (size_t)rows * cols);
            for (uint32 br = 0; br < rows; ++br)
                for (uint32 bc = 0; bc < cols; ++bc)
                    EXPECT_EQ(means[p][br * cols + bc], std::max(0, level(br, bc, p) - black))
                        << "plane " << p << " block " << br << "," << bc;
        }
    }
}

// A flat field whose fall-off is a smooth surface (here polynomials, off-centre and of other
// strengths per plane) gets that surface over its largest value as its gain, pixel for pixel
// and out to the crop's corners (within what trimming the block means leaves of the fall-off's
// curve inside a block), whatever the number of blocks: 6 x 5 blocks of 64 pixels with
// partial ones at the edges, 3 x 2, one block, and samples taken every other pixel.
TEST(FlatField, GainIsTheSmoothFallOffWhateverTheNumberOfBlocks)
{
    struct Case {
        uint32 height, width;
        dng_rect crop;
        uint8 step;
        uint32 degree; // of the fall-off along each axis
    };
    const Case cases[] = {
        {310, 420, dng_rect(4, 6, 304, 406), 1, 4},
        {300, 400, dng_rect(0, 0, 300, 400), 2, 4},
        {100, 150, dng_rect(0, 0, 100, 150), 1, 1},
        {60, 60, dng_rect(2, 2, 58, 58), 1, 0},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(testing::Message() << t.width << "x" << t.height << " step " << (int)t.step);
        auto z = makeRun(3, [&](ZaffrelCtx& o) { o.superResolution = t.step; });
        const uint16 black = 1000;
        const double amp[3] = {20000, 40000, 14000}, k[3] = {0.45, 0.35, 0.55};
        const double cy = t.crop.t + 0.45 * t.crop.H(), cx = t.crop.l + 0.55 * t.crop.W();
        const double half = 0.5 * std::max(t.crop.H(), t.crop.W());
        auto falloff = [&](uint32 y, uint32 x, uint32 p) {
            const double dy = (y - cy) / half, dx = (x - cx) / half;
            if (t.degree == 0) return 1.0;
            if (t.degree == 1) return 1.0 - 0.2 * k[p] * (dx + 0.5 * dy);
            return 1.0 - k[p] * (dx * dx + 0.8 * dy * dy) + 0.3 * k[p] * (dx * dx * dy * dy);
        };
        auto neg = makeFlat(*z, t.height, t.width, t.crop, black,
                            [&](uint32 y, uint32 x, uint32 p) { return (uint16)std::lround(black + amp[p] * falloff(y, x, p)); });
        AutoPtr<dng_image> gain;
        exposure::computeFlatField(*z, gain, *neg);
        for (uint32 p = 0; p < 3; ++p) {
            double top = 0.0;
            for (uint32 y = (uint32)t.crop.t; y < (uint32)t.crop.b; ++y)
                for (uint32 x = (uint32)t.crop.l; x < (uint32)t.crop.r; ++x) top = std::max(top, falloff(y, x, p));
            double worst = 0.0;
            for (uint32 y = (uint32)t.crop.t; y < (uint32)t.crop.b; ++y)
                for (uint32 x = (uint32)t.crop.l; x < (uint32)t.crop.r; ++x)
                    worst = std::max(worst, std::abs(at<float>(*gain, y, x, p) - falloff(y, x, p) / top));
            EXPECT_LT(worst, 2e-3) << "plane " << p;
        }
        expectOnesOutside(*gain, t.crop);
    }
}

// Default crops lower than one block, or empty: every gain sample is still written (a reused
// gain image prefilled with -7 shows any sample left alone).
TEST(FlatField, EveryGainIsWrittenWhateverTheCropHeight)
{
    auto z = makeRun(2);
    for (uint32 cropH : {40u, 1u, 0u, 63u, 64u, 65u}) {
        SCOPED_TRACE(cropH);
        const dng_rect crop(3, 2, 3 + (int32)cropH, 90);
        auto neg = makeFlat(*z, 80, 96, crop, 256, [](uint32, uint32, uint32 p) { return (uint16)(5000 + 1000 * p); });
        AutoPtr<dng_image> gain = makeImage(*z, 80, 96, 3, ttFloat);
        gain->SetConstant_real32(-7.0f);
        const dng_image* before = gain.Get();
        exposure::computeFlatField(*z, gain, *neg);
        EXPECT_EQ(gain.Get(), before) << "a fitting gain image is reused";
        for (uint32 y = 0; y < 80; ++y)
            for (uint32 x = 0; x < 96; ++x)
                for (uint32 p = 0; p < 3; ++p) ASSERT_NEAR(at<float>(*gain, y, x, p), 1.0f, 1e-6f) << y << "," << x;
    }
}

// A vignette falling to about 60 % in the corners, with 1 % noise per sample. Corrected by its
// own gain, the frame keeps the noise plus a small systematic part, within 1 % from the centre
// to the corners: the smoothing and the gain carry the fall-off on to the crop's edges.
TEST(FlatField, GainRecoversAKnownVignette)
{
    // 16-pixel blocks give this small frame about as many blocks as a 14-megapixel frame has with 64.
    auto z = makeRun(4, [](ZaffrelCtx& o) { o.exposureBlockLog2 = 4; });
    const uint32 H = 768, W = 1152;
    const dng_rect crop(8, 12, 760, 1140); // 752 x 1128: neither a multiple of 16
    const uint16 black = 512;
    const double amp[3] = {20000, 40000, 16000}, k[3] = {0.25, 0.2, 0.3};
    auto vignette = [&](uint32 y, uint32 x, uint32 p) {
        const double dy = (y - H / 2.0) / (H / 2.0), dx = (x - W / 2.0) / (H / 2.0);
        const double r2 = (dy * dy + dx * dx) / 3.25; // 1 in the corners
        return 1.0 / ((1.0 + k[p] * r2) * (1.0 + k[p] * r2));
    };
    Lcg rng(17);
    const double noise = 0.01;
    auto neg = makeFlat(*z, H, W, crop, black, [&](uint32 y, uint32 x, uint32 p) {
        // Sum of four uniforms, scaled to a standard deviation of 1.
        const double n = (rng.uniform() + rng.uniform() + rng.uniform() + rng.uniform() - 2.0) * std::sqrt(3.0);
        return (uint16)std::lround(black + amp[p] * vignette(y, x, p) * (1.0 + noise * n));
    });
    AutoPtr<dng_image> gain;
    exposure::computeFlatField(*z, gain, *neg);

    const dng_image& img = *neg->Stage3Image();
    for (uint32 p = 0; p < 3; ++p) {
        double sum = 0, sum2 = 0, clean = 0, clean2 = 0, rawMin = 1e30, rawMax = 0, cMin = 1e30, cMax = 0;
        uint64 n = 0;
        for (uint32 y = (uint32)crop.t; y < (uint32)crop.b; ++y)
            for (uint32 x = (uint32)crop.l; x < (uint32)crop.r; ++x) {
                const double g = at<float>(*gain, y, x, p);
                const double corrected = (at<uint16>(img, y, x, p) - (double)black) / g / amp[p];
                const double c = vignette(y, x, p) / g; // without the noise
                sum += corrected;
                sum2 += corrected * corrected;
                clean += c;
                clean2 += c * c;
                rawMin = std::min(rawMin, vignette(y, x, p));
                rawMax = std::max(rawMax, vignette(y, x, p));
                cMin = std::min(cMin, c);
                cMax = std::max(cMax, c);
                ++n;
            }
        const double mean = sum / n, cleanMean = clean / n;
        const double relSd = std::sqrt(sum2 / n - mean * mean) / mean;
        const double systematic = std::sqrt(clean2 / n - cleanMean * cleanMean) / cleanMean;
        const double spread = (cMax - cMin) / cleanMean;
        std::printf("plane %u: uncorrected spread %.3f; corrected relative sd %.4f (noise %.3f), systematic rms "
                    "%.4f, systematic peak-to-peak %.4f\n",
                    p, (rawMax - rawMin) / rawMax, relSd, noise, systematic, spread);
        EXPECT_GT((rawMax - rawMin) / rawMax, 0.25);
        EXPECT_LT(relSd, noise * 1.25);
        EXPECT_LT(systematic, noise * 0.1);
        EXPECT_LT(spread, 0.01);
    }
    expectOnesOutside(*gain, crop);
}

TEST(FlatField, RefusedInputs)
{
    auto z = makeRun(2);
    const dng_rect crop(0, 0, 64, 64);
    {
        SCOPED_TRACE("black flat field");
        auto neg = makeFlat(*z, 64, 64, crop, 1000, [](uint32, uint32, uint32 p) { return (uint16)(p == 1 ? 900 : 3000); });
        AutoPtr<dng_image> gain;
        const std::string err = expectDngError(dng_error_unknown, [&] { exposure::computeFlatField(*z, gain, *neg); });
        EXPECT_NE(err.find("Flat field has no signal above the black level"), std::string::npos) << err;
        EXPECT_FALSE(gain);
    }
    {
        SCOPED_TRACE("one plane");
        dng_negative neg;
        AutoPtr<dng_image> img = makeImage(*z, 64, 64, 1, ttShort);
        img->SetConstant(1000);
        neg.SetStage3Image(img);
        AutoPtr<dng_image> gain;
        const std::string err = expectDngError(dng_error_not_yet_implemented, [&] { exposure::computeFlatField(*z, gain, neg); });
        EXPECT_NE(err.find("Flat field must be a three-plane 16-bit image"), std::string::npos) << err;
    }
    {
        SCOPED_TRACE("float samples");
        dng_negative neg;
        AutoPtr<dng_image> img = makeImage(*z, 64, 64, 3, ttFloat);
        img->SetConstant_real32(0.5f);
        neg.SetStage3Image(img);
        AutoPtr<dng_image> gain;
        expectDngError(dng_error_not_yet_implemented, [&] { exposure::computeFlatField(*z, gain, neg); });
    }
    {
        SCOPED_TRACE("no image");
        dng_negative neg;
        AutoPtr<dng_image> gain;
        expectDngError(dng_error_unknown, [&] { exposure::computeFlatField(*z, gain, neg); });
    }
}
