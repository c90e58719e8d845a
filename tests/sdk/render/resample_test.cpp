/*
 * Tests ResampleImage, ResampleImageArea and the bicubic kernel: the kernel's values, preserved
 * constants and ramps, every sample written, clamped integer output, the choice of a source area
 * and its errors. TilingHost drives an area task by hand in reversed tile order across several
 * thread indices, so tests can show that the output bytes do not depend on tiling or threading.
 * plainResample restates the filter as direct loops over dng_resample_weights, and the output must
 * equal it bit for bit.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "sdk/host/host.h"
#include "sdk/render/resample.h"
#include "support/threaded_host.h"

namespace {

// Runs an area task in tiles of a chosen size, last tile first, spreading tiles over a
// number of thread indices: the result must not depend on any of it.
class TilingHost : public dng_host {
public:
    TilingHost(dng_point tile, uint32 threads) : fTile(tile), fThreads(threads) {}
    // Calls Start, then Process on each tile, then Finish, all on the calling thread. Tiles cover
    // the area row by row and are clipped at the bottom and right. Example: a 10 x 10 area with
    // tile (7, 13) gives rows 0..7 and 7..10; the second tile runs first on thread index 1 % 3 =
    // 1.
    void PerformAreaTask(dng_area_task& task, const dng_rect& area, dng_area_task_progress*) override
    {
        task.Start(fThreads, area, fTile, nullptr, nullptr);
        std::vector<dng_rect> tiles;
        for (int32 t = area.t; t < area.b; t += fTile.v)
            for (int32 l = area.l; l < area.r; l += fTile.h)
                tiles.emplace_back(t, l, std::min(t + fTile.v, area.b), std::min(l + fTile.h, area.r));
        // k counts down from size - 1 to 0; each tile gets the thread index k % fThreads.
        for (size_t k = tiles.size(); k-- > 0;) task.Process((uint32)(k % fThreads), tiles[k], nullptr);
        task.Finish(fThreads);
    }

private:
    dng_point fTile;
    uint32 fThreads;
};

AutoPtr<dng_image> makeImage(dng_host& host, uint32 h, uint32 w, uint32 planes, uint32 type)
{
    return AutoPtr<dng_image>(host.Make_dng_image(dng_rect(h, w), planes, type));
}

// Fills with a deterministic pattern of edges and gradients.
void fillPattern(dng_image& img)
{
    dng_pixel_buffer& b = img.Buffer();
    for (uint32 r = 0; r < img.Height(); ++r)
        for (uint32 c = 0; c < img.Width(); ++c)
            for (uint32 p = 0; p < img.Planes(); ++p) {
                // Blocks of 7 rows by 5 columns switch the sine's factor between 1 and -0.5,
                // making edges. Values stay within 0.1..0.9, so the 16-bit conversion below cannot
                // overflow.
                const double v = 0.5 + 0.4 * std::sin(r * 0.37 + c * 0.11 + p) * ((r / 7 + c / 5) % 2 ? 1 : -0.5);
                if (img.PixelType() == ttFloat) *b.DirtyPixel_real32(r, c, p) = (float)v;
                else *b.DirtyPixel_uint16(r, c, p) = (uint16)(v * 65535);
            }
}

bool sameBytes(const dng_image& a, const dng_image& b)
{
    const size_t n = (size_t)a.Height() * a.Width() * a.Planes() * a.PixelSize();
    // PixelType is not compared. The && stops the memcmp when bounds or planes differ, and n
    // treats fData as one unbroken block.
    return a.Bounds() == b.Bounds() && a.Planes() == b.Planes() && std::memcmp(a.Buffer().fData, b.Buffer().fData, n) == 0;
}

} // namespace

TEST(Resample, BicubicKernel)
{
    // The values fit the Keys cubic with a = -0.5. Example at 0.5: 1.5 * 0.125 - 2.5 * 0.25 + 1 =
    // 0.5625.
    EXPECT_EQ(dng_resample_bicubic::Evaluate(0), 1.0);
    EXPECT_EQ(dng_resample_bicubic::Evaluate(1), 0.0);
    EXPECT_EQ(dng_resample_bicubic::Evaluate(-2), 0.0);
    EXPECT_DOUBLE_EQ(dng_resample_bicubic::Evaluate(0.5), 0.5625);
    EXPECT_DOUBLE_EQ(dng_resample_bicubic::Evaluate(1.5), -0.0625);
}

TEST(Resample, ConstantStaysConstant)
{
    dng_host host;
    struct Case {
        uint32 sh, sw, dh, dw, type;
    };
    // Cases cover the same size, enlarging, heavy shrinking, float, a 1 x 1 output and a 1 x 1
    // source. Exact 16-bit equality requires the weights to sum to 1 with exact rounding.
    const Case cases[] = {{40, 30, 40, 30, ttShort}, {40, 30, 97, 61, ttShort}, {300, 200, 17, 11, ttShort},
                          {40, 30, 9, 70, ttFloat},  {5, 3, 1, 1, ttFloat},     {1, 1, 8, 8, ttShort}};
    for (const Case& k : cases) {
        AutoPtr<dng_image> src = makeImage(host, k.sh, k.sw, 3, k.type);
        AutoPtr<dng_image> dst = makeImage(host, k.dh, k.dw, 3, k.type);
        if (k.type == ttFloat) src->SetConstant_real32(0.3125f);
        else src->SetConstant(40000);
        ResampleImage(host, *src, *dst);
        for (uint32 r = 0; r < k.dh; ++r)
            for (uint32 c = 0; c < k.dw; ++c)
                for (uint32 p = 0; p < 3; ++p) {
                    if (k.type == ttFloat) ASSERT_NEAR(*dst->Buffer().ConstPixel_real32(r, c, p), 0.3125f, 1e-6f);
                    else ASSERT_EQ(*dst->Buffer().ConstPixel_uint16(r, c, p), 40000);
                }
    }
}

TEST(Resample, InteriorRampIsPreserved)
{
    // A linear ramp along columns, scaled up 2.5 times and down 3 times: away from the edges
    // each output sample is the ramp at its source position (d + 0.5) * scale - 0.5.
    dng_host host;
    for (uint32 dw : {150u, 20u}) {
        AutoPtr<dng_image> src = makeImage(host, 8, 60, 1, ttFloat);
        for (uint32 r = 0; r < 8; ++r)
            for (uint32 c = 0; c < 60; ++c) *src->Buffer().DirtyPixel_real32(r, c) = 0.1f + 0.01f * c;
        AutoPtr<dng_image> dst = makeImage(host, 8, dw, 1, ttFloat);
        ResampleImage(host, *src, *dst);
        const double scale = 60.0 / dw;
        for (uint32 c = 0; c < dw; ++c) {
            const double x = (c + 0.5) * scale - 0.5;
            // Skips outputs whose taps reach within two source pixels (times the shrink factor) of
            // an edge, plus one. Example: dw 20 gives scale 3 and x = 3c + 1, so c 0 and 1 (x 1
            // and 4) and c 17 (x 52) are skipped.
            if (x < 2 * std::max(1.0, scale) + 1 || x > 59 - 2 * std::max(1.0, scale) - 1) continue;
            EXPECT_NEAR(*dst->Buffer().ConstPixel_real32(4, c), 0.1 + 0.01 * x, 1e-5) << dw << " " << c;
        }
    }
}

TEST(Resample, EverySampleIsWritten)
{
    dng_host host;
    AutoPtr<dng_image> src = makeImage(host, 33, 47, 3, ttFloat);
    fillPattern(*src);
    for (auto [dh, dw] : {std::pair{16u, 23u}, std::pair{70u, 95u}, std::pair{33u, 47u}}) {
        AutoPtr<dng_image> dst = makeImage(host, dh, dw, 3, ttFloat);
        // NaN fill marks any sample the resampler leaves unwritten.
        dst->SetConstant_real32(NAN);
        ResampleImage(host, *src, *dst);
        for (uint32 r = 0; r < dh; ++r)
            for (uint32 c = 0; c < dw; ++c)
                for (uint32 p = 0; p < 3; ++p) ASSERT_FALSE(std::isnan(*dst->Buffer().ConstPixel_real32(r, c, p)));
    }
}

TEST(Resample, IntegerOutputIsRoundedAndClamped)
{
    // An edge overshoots under a cubic kernel: 16-bit output clamps instead of wrapping.
    dng_host host;
    AutoPtr<dng_image> src = makeImage(host, 4, 8, 1, ttShort);
    for (uint32 r = 0; r < 4; ++r)
        for (uint32 c = 0; c < 8; ++c) *src->Buffer().DirtyPixel_uint16(r, c) = c < 4 ? 0 : 65535;
    AutoPtr<dng_image> dst = makeImage(host, 4, 29, 1, ttShort);
    ResampleImage(host, *src, *dst);
    bool sawLow = false, sawHigh = false;
    for (uint32 c = 0; c < 29; ++c) {
        const uint16 v = *dst->Buffer().ConstPixel_uint16(1, c);
        sawLow |= v == 0;
        sawHigh |= v == 65535;
    }
    // Both limits must be reached exactly, which clamping gives and wrapping would not.
    EXPECT_TRUE(sawLow && sawHigh);
    // 16-bit to float follows the float convention of 1.0 = 65535.
    src->SetConstant(65535);
    AutoPtr<dng_image> f = makeImage(host, 3, 5, 1, ttFloat);
    ResampleImage(host, *src, *f);
    EXPECT_NEAR(*f->Buffer().ConstPixel_real32(1, 2), 1.0f, 1e-6f);
}

TEST(Resample, ResultDoesNotDependOnTilingOrThreads)
{
    dng_host plain;
    for (uint32 type : {ttShort, ttFloat}) {
        AutoPtr<dng_image> src = makeImage(plain, 123, 157, 3, type);
        fillPattern(*src);
        for (auto [dh, dw] : {std::pair{41u, 52u}, std::pair{300u, 211u}, std::pair{7u, 400u}}) {
            AutoPtr<dng_image> ref = makeImage(plain, dh, dw, 3, type);
            ResampleImage(plain, *src, *ref);
            // One-pixel tiles, odd sizes, tall narrow tiles and one tile larger than the image,
            // each against the plain host's result.
            for (auto [tile, threads] : {std::pair{dng_point(1, 1), 1u}, std::pair{dng_point(7, 13), 3u},
                                         std::pair{dng_point(64, 5), 8u}, std::pair{dng_point(1000, 1000), 2u}}) {
                TilingHost host(tile, threads);
                AutoPtr<dng_image> out = makeImage(host, dh, dw, 3, type);
                ResampleImage(host, *src, *out);
                EXPECT_TRUE(sameBytes(*ref, *out)) << type << " " << dh << "x" << dw << " tile " << tile.v << "x" << tile.h;
            }
            for (int32 threads : {1, 8}) {
                testsupport::ThreadedHost host(threads);
                AutoPtr<dng_image> out = makeImage(host, dh, dw, 3, type);
                ResampleImage(host, *src, *out);
                EXPECT_TRUE(sameBytes(*ref, *out)) << "threads " << threads;
            }
        }
    }
}

// The filter written out plainly: each destination sample the sum, in tap order, of its row
// taps over the sums of its column taps, in float, as the task defines it.
std::vector<float> plainResample(const dng_image& src, const dng_rect& area, uint32 dh, uint32 dw, uint32 planes)
{
    // Weights per axis, from the area's extent to the destination's extent.
    dng_resample_weights rows, cols;
    rows.Initialize(area.H(), dh);
    cols.Initialize(area.W(), dw);
    auto sample = [&](int32 r, int32 c, uint32 p) -> float {
        const dng_pixel_buffer& b = src.Buffer();
        if (src.PixelType() == ttFloat) return *b.ConstPixel_real32(area.t + r, area.l + c, p);
        // 16-bit samples enter as raw counts; the test scales the result by toDst afterwards.
        return (float)*b.ConstPixel_uint16(area.t + r, area.l + c, p);
    };
    std::vector<float> out((size_t)dh * dw * planes);
    for (uint32 r = 0; r < dh; ++r)
        for (uint32 c = 0; c < dw; ++c)
            for (uint32 p = 0; p < planes; ++p) {
                float acc = 0.0f;
                // The order of the sums matters: each row tap's horizontal sum is finished before
                // its row weight applies. Bitwise equality holds only if the task adds in this
                // same float order.
                for (uint32 i = 0; i < rows.Taps(); ++i) {
                    float h = 0.0f;
                    for (uint32 k = 0; k < cols.Taps(); ++k)
                        h += cols.Weights(c)[k] * sample(rows.Indices(r)[i], cols.Indices(c)[k], p);
                    acc += rows.Weights(r)[i] * h;
                }
                out[((size_t)r * dw + c) * planes + p] = acc;
            }
    return out;
}

TEST(Resample, EqualsThePlainSumsOfItsTaps)
{
    // Shrinking by large and small factors, enlarging, an area away from the source's corner,
    // one to four planes: the taps clamped at the edges and the contiguous ones alike.
    struct Case {
        uint32 sh, sw, dh, dw, planes, type;
        dng_rect area;
    };
    const Case cases[] = {
        {120, 350, 10, 30, 3, ttShort, dng_rect(120, 350)}, // a thumbnail's factor (about 11.7)
        {90, 130, 43, 62, 3, ttShort, dng_rect(90, 130)},   // a preview's (about 2.1)
        {40, 50, 97, 121, 1, ttFloat, dng_rect(40, 50)},
        {60, 70, 25, 9, 2, ttShort, dng_rect(60, 70)},
        {60, 70, 31, 33, 4, ttFloat, dng_rect(60, 70)},
        {80, 90, 13, 17, 3, ttShort, dng_rect(7, 11, 71, 83)},
        {30, 40, 30, 3, 3, ttFloat, dng_rect(30, 40)},
        {30, 40, 2, 1, 1, ttShort, dng_rect(30, 40)},
    };
    for (const Case& k : cases) {
        dng_host host;
        AutoPtr<dng_image> src = makeImage(host, k.sh, k.sw, k.planes, k.type);
        fillPattern(*src);
        const std::vector<float> want = plainResample(*src, k.area, k.dh, k.dw, k.planes);
        // With a 16-bit source the float destination is 1/65535 of the raw-count sums.
        const float toDst = k.type == ttFloat ? 1.0f : 1.0f / 65535.0f;
        for (auto [tile, threads] : {std::pair{dng_point(1000, 1000), 1u}, std::pair{dng_point(3, 5), 2u}}) {
            TilingHost tiled(tile, threads);
            // A float destination avoids rounding, so every bit of the sum can be compared.
            AutoPtr<dng_image> dst = makeImage(host, k.dh, k.dw, k.planes, ttFloat);
            ResampleImageArea(tiled, *src, k.area, *dst);
            for (uint32 r = 0; r < k.dh; ++r)
                for (uint32 c = 0; c < k.dw; ++c)
                    for (uint32 p = 0; p < k.planes; ++p) {
                        const float w = want[((size_t)r * k.dw + c) * k.planes + p] * toDst;
                        const float got = *dst->Buffer().ConstPixel_real32(r, c, p);
                        // memcmp on the float's bytes, so even a last-bit difference fails.
                        ASSERT_EQ(std::memcmp(&w, &got, sizeof w), 0)
                            << k.sh << "x" << k.sw << " to " << k.dh << "x" << k.dw << " planes " << k.planes << " at "
                            << r << "," << c << "," << p << ": " << got << " vs " << w;
                    }
        }
    }
}

TEST(Resample, AreaOfTheSource)
{
    dng_host host;
    AutoPtr<dng_image> src = makeImage(host, 20, 20, 1, ttShort);
    src->SetConstant(1000);
    // A 10 x 10 block of 50000 at rows 5..14 and columns 6..15 in a field of 1000.
    src->SetConstant(50000, dng_rect(5, 6, 15, 16));
    AutoPtr<dng_image> dst = makeImage(host, 5, 5, 1, ttShort);
    // Every output must be 50000, so edge taps have to stay inside the area and never reach the
    // surrounding 1000s.
    ResampleImageArea(host, *src, dng_rect(5, 6, 15, 16), *dst);
    for (uint32 r = 0; r < 5; ++r)
        for (uint32 c = 0; c < 5; ++c) EXPECT_EQ(*dst->Buffer().ConstPixel_uint16(r, c), 50000);
    // The area's bottom of 25 lies past the 20-row source, which must throw.
    EXPECT_THROW(ResampleImageArea(host, *src, dng_rect(5, 6, 25, 16), *dst), dng_exception);
    AutoPtr<dng_image> wide = makeImage(host, 5, 5, 3, ttShort);
    // A one-plane source into a three-plane destination must throw.
    EXPECT_THROW(ResampleImage(host, *src, *wide), dng_exception);
}
