// Renders the real colour-chart DNG through our colour pipeline. The file's samples come from
// dcraw (the DNG reader is not used here), its colour fields from exiftool.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "sdk/color/matrix_ops.h"
#include "sdk/dng/negative.h"
#include "sdk/render/render.h"
#include "support/run_program.h"
#include "support/threaded_host.h"

namespace {

std::string chartPath() { return testsupport::realTestData("tinydng-colorchart-Canon550D-ML.dng"); }

std::string capture(const std::string& cmd) { return testsupport::runCommand(cmd).out; }

// A plain uncompressed TIFF as dcraw writes it: one IFD, 8- or 16-bit samples, strips.
struct Tiff {
    // samples defaults to 1, so a file without a SamplesPerPixel tag is read as one plane; bits
    // stays 0 without a BitsPerSample tag, and parseTiff then rejects the file.
    uint32 width = 0, height = 0, samples = 1, bits = 0;
    // Holds width * height * samples values, row by row, with a pixel's samples interleaved; 8-bit
    // samples keep their 0..255 range and are not scaled up.
    std::vector<uint16> data; // samples widened to 16 bits
};

// Takes the byte order from the header, follows the first IFD offset at byte 4 and walks its
// 12-byte entries. It records width, height, the first BitsPerSample value, SamplesPerPixel and
// every strip offset, then copies all samples in one run from the first strip offset. So the
// strips must lie back to back.
bool parseTiff(const std::string& bytes, Tiff& t)
{
    if (bytes.size() < 8) return false;
    // Any first byte other than 'I' is read as big-endian.
    const bool le = bytes[0] == 'I';
    auto u16 = [&](size_t o) -> uint32 {
        // Reads past the end give 0 instead of failing, so a truncated header yields zero fields
        // that the checks below reject.
        if (o + 2 > bytes.size()) return 0;
        const uint8 a = bytes[o], b = bytes[o + 1];
        return le ? a | (b << 8) : (a << 8) | b;
    };
    // Two 16-bit halves joined in file order, so the same range guard covers 32-bit reads.
    auto u32 = [&](size_t o) -> uint32 { return le ? u16(o) | (u16(o + 2) << 16) : (u16(o) << 16) | u16(o + 2); };
    const uint32 ifd = u32(4);
    const uint32 count = u16(ifd);
    std::vector<uint32> offsets;
    for (uint32 i = 0; i < count; ++i) {
        const size_t e = ifd + 2 + 12 * i;
        const uint32 tag = u16(e), type = u16(e + 2), n = u32(e + 4);
        auto value = [&](uint32 k) -> uint32 {
            const size_t sz = type == 3 ? 2 : 4;
            // Values of 4 bytes or fewer sit inline in the entry, longer ones at the offset stored
            // there. Example: three SHORTs take 6 bytes, so value(k) reads at u32(e + 8) + 2k.
            const size_t at = n * sz <= 4 ? e + 8 + k * sz : u32(e + 8) + k * sz;
            return type == 3 ? u16(at) : u32(at);
        };
        if (tag == 256) t.width = value(0);
        if (tag == 257) t.height = value(0);
        if (tag == 258) t.bits = value(0);
        if (tag == 277) t.samples = value(0);
        // Only offsets[0] is used below; the rest just have to exist.
        if (tag == 273)
            for (uint32 k = 0; k < n; ++k) offsets.push_back(value(k));
    }
    if (!t.width || !t.height || offsets.empty() || (t.bits != 8 && t.bits != 16)) return false;
    const size_t total = (size_t)t.width * t.height * t.samples;
    const size_t bytesPer = t.bits / 8;
    // The whole sample block must fit after the first strip offset, or parsing fails.
    if (offsets[0] + total * bytesPer > bytes.size()) return false;
    t.data.resize(total);
    for (size_t i = 0; i < total; ++i)
        t.data[i] = bytesPer == 1 ? (uint8)bytes[offsets[0] + i] : u16(offsets[0] + 2 * i);
    return true;
}

// Centres of the chart's bottom row (white to black) at half resolution; boxes of 17 x 17.
const int kPatchRow = 466;
const int kPatchCols[6] = {351, 407, 462, 517, 572, 626};
// Half the box side: 2 * 8 + 1 = 17 pixels. MatchesDcrawsOwnRendering doubles it for dcraw's
// full-size image.
const int kBox = 8;

struct Rgb {
    double v[3];
};

// Averages planes 0..2 of an 8-bit image over a square of side 2 * half + 1 around (cy, cx); for
// half 8, n ends at 289. No bounds check is made, so the box must lie inside the image.
Rgb patchMean(const dng_image& img, int cy, int cx, int half)
{
    Rgb m{{0, 0, 0}};
    int n = 0;
    for (int r = cy - half; r <= cy + half; ++r)
        for (int c = cx - half; c <= cx + half; ++c, ++n)
            for (uint32 p = 0; p < 3; ++p) m.v[p] += *img.Buffer().ConstPixel_uint8(r, c, p);
    for (double& x : m.v) x /= n;
    return m;
}

// Same average over a parsed TIFF, indexing three interleaved samples per pixel, so t must have
// samples == 3.
Rgb tiffPatchMean(const Tiff& t, int cy, int cx, int half)
{
    Rgb m{{0, 0, 0}};
    int n = 0;
    for (int r = cy - half; r <= cy + half; ++r)
        for (int c = cx - half; c <= cx + half; ++c, ++n)
            for (uint32 p = 0; p < 3; ++p) m.v[p] += t.data[((size_t)r * t.width + c) * 3 + p];
    for (double& x : m.v) x /= n;
    return m;
}

class ColorChart : public ::testing::Test {
protected:
    void SetUp() override
    {
        path = chartPath();
        if (path.empty()) GTEST_SKIP() << testsupport::realTestDataMissing("tinydng-colorchart-Canon550D-ML.dng");
        if (!testsupport::haveTool("dcraw") || !testsupport::haveTool("exiftool")) GTEST_SKIP() << "dcraw or exiftool not installed";
        // dcraw -D -4 -T -c writes the undemosaiced sensor values as a linear 16-bit TIFF to
        // standard output, which parseTiff reads in place.
        ASSERT_TRUE(parseTiff(capture("dcraw -D -4 -T -c '" + path + "'"), raw));
        // These sizes fix the half-resolution stage 3 at 867 x 578, which the first test checks as
        // the render size.
        ASSERT_EQ(raw.width, 1734u);
        ASSERT_EQ(raw.height, 1156u);
        // -n -s3 prints bare numeric values; SetUp then requires nine matrix entries and three
        // neutral entries.
        matrix = testsupport::numbers(capture("exiftool -n -s3 -ColorMatrix1 '" + path + "'"));
        asShot = testsupport::numbers(capture("exiftool -n -s3 -AsShotNeutral '" + path + "'"));
        ASSERT_EQ(matrix.size(), 9u);
        ASSERT_EQ(asShot.size(), 3u);
    }

    // Stage 3 as our layer keeps it: 16-bit, black 2056 and white 15000 mapped to 65535,
    // one RGB pixel per 2 x 2 RGGB cell.
    void makeNegative(dng_host& host, dng_negative& neg)
    {
        // Half size in each direction: 1156 / 2 = 578 rows and 1734 / 2 = 867 columns.
        const uint32 h = raw.height / 2, w = raw.width / 2;
        AutoPtr<dng_image> img(host.Make_dng_image(dng_rect(h, w), 3, ttShort));
        // Scales only by white, 65535 / 15000; black is not subtracted here but declared as the
        // stage-3 black level below.
        auto at = [&](uint32 r, uint32 c) { return (double)raw.data[(size_t)r * raw.width + c] * 65535.0 / 15000.0; };
        for (uint32 r = 0; r < h; ++r)
            for (uint32 c = 0; c < w; ++c) {
                uint16* px = img->Buffer().DirtyPixel_uint16(r, c);
                px[0] = (uint16)std::lround(at(2 * r, 2 * c));
                // Green is the mean of the cell's two green sites, top-right and bottom-left.
                px[1] = (uint16)std::lround(0.5 * (at(2 * r, 2 * c + 1) + at(2 * r + 1, 2 * c)));
                px[2] = (uint16)std::lround(at(2 * r + 1, 2 * c + 1));
            }
        neg.SetStage3Image(img);
        // 65535 * 2056 / 15000 = 8982.66, stored as 8983, matching the scaling used in at().
        neg.SetStage3BlackLevel((uint16)std::lround(65535.0 * 2056 / 15000));
        neg.SetDefaultCropOrigin(0, 0);
        neg.SetDefaultCropSize(w, h);
        // exiftool lists the matrix row by row, in the order MakeMatrix3x3 takes.
        neg.fProfile.fColorMatrix1 = MakeMatrix3x3(matrix[0], matrix[1], matrix[2], matrix[3], matrix[4], matrix[5],
                                                   matrix[6], matrix[7], matrix[8]);
        neg.SetCameraNeutral(MakeVector3(asShot[0], asShot[1], asShot[2]));
    }

    // The camera's response to the second grey patch: a grey-card white balance.
    dng_vector greyCardNeutral(const dng_negative& neg)
    {
        // Averages the black-subtracted stage-3 values over the box around kPatchCols[1] and
        // divides by green. Example: means of 12000, 20000 and 15000 give the neutral (0.6, 1,
        // 0.75). Stage-3 and output coordinates agree because the crop is the whole image.
        const dng_image& s3 = *neg.Stage3Image();
        double m[3] = {0, 0, 0};
        for (int r = kPatchRow - kBox; r <= kPatchRow + kBox; ++r)
            for (int c = kPatchCols[1] - kBox; c <= kPatchCols[1] + kBox; ++c)
                for (int p = 0; p < 3; ++p) m[p] += *s3.Buffer().ConstPixel_uint16(r, c, p) - (double)neg.Stage3BlackLevel();
        return MakeVector3(m[0] / m[1], 1.0, m[2] / m[1]);
    }

    std::string path;
    Tiff raw;
    std::vector<double> matrix, asShot;
};

} // namespace

TEST_F(ColorChart, GreyPatchesRenderNeutralAndInOrder)
{
    testsupport::ThreadedHost host(2);
    AutoPtr<dng_negative> neg(host.Make_dng_negative());
    makeNegative(host, *neg);
    neg->SetCameraNeutral(greyCardNeutral(*neg));
    for (bool curve : {true, false}) {
        dng_render render(host, *neg);
        render.SetFinalSpace(dng_space_sRGB::Get());
        render.SetFinalPixelType(ttByte);
        render.SetApplyToneCurve(curve);
        AutoPtr<dng_image> out(render.Render());
        ASSERT_EQ(out->Width(), 867u);
        ASSERT_EQ(out->Height(), 578u);
        // Starts above any 8-bit value, so the first patch always passes the ordering check.
        double last = 256;
        for (int i = 0; i < 6; ++i) {
            const Rgb m = patchMean(*out, kPatchRow, kPatchCols[i], kBox);
            std::printf("curve %d patch %d: R %.1f G %.1f B %.1f\n", curve, i, m.v[0], m.v[1], m.v[2]);
            // The three darkest patches carry a red-starved cast in the raw data itself (the raw
            // R/G ratio falls from 0.69 to 0.55 along the row); dcraw renders the same cast, which
            // the comparison below checks. The lighter half must come out neutral.
            if (i < 3) {
                EXPECT_NEAR(m.v[0], m.v[1], 3.0) << "patch " << i;
                EXPECT_NEAR(m.v[2], m.v[1], 3.0) << "patch " << i;
            }
            EXPECT_LT(m.v[1], last) << "patch " << i << " is not darker than the one before";
            last = m.v[1];
        }
    }
}

TEST_F(ColorChart, MatchesDcrawsOwnRendering)
{
    if (!testsupport::haveTool("dcraw")) GTEST_SKIP() << "dcraw not installed";
    testsupport::ThreadedHost host(2);
    AutoPtr<dng_negative> neg(host.Make_dng_negative());
    makeNegative(host, *neg);
    // Same white balance on both sides (grey card, then as shot), no auto-brightening, no tone
    // curve, and the sRGB transfer curve.
    const dng_vector card = greyCardNeutral(*neg);
    struct Setting {
        const char* name;
        dng_vector neutral;
    };
    const Setting settings[] = {{"grey card", card}, {"as shot", MakeVector3(asShot[0], asShot[1], asShot[2])}};
    for (const Setting& s : settings) {
        neg->SetCameraNeutral(s.neutral);
        dng_render render(host, *neg);
        render.SetApplyToneCurve(false);
        AutoPtr<dng_image> ours(render.Render());
        char mul[128];
        // dcraw's -r takes R, G, B, G multipliers, the reciprocal of a neutral relative to green.
        // Example: neutral (0.5, 1, 0.8) gives -r 2.000000 1.000000 1.250000 1.000000.
        std::snprintf(mul, sizeof mul, "-r %.6f %.6f %.6f %.6f", s.neutral[1] / s.neutral[0], 1.0,
                      s.neutral[1] / s.neutral[2], 1.0);
        Tiff theirs;
        // dcraw writes a full-resolution 8-bit TIFF here; -g 2.4 12.92 gives the sRGB power and
        // toe slope.
        ASSERT_TRUE(parseTiff(capture(std::string("dcraw ") + mul + " -W -g 2.4 12.92 -T -c '" + path + "'"), theirs));
        ASSERT_EQ(theirs.samples, 3u);
        double worst = 0;
        for (int i = 0; i < 6; ++i) {
            const Rgb a = patchMean(*ours, kPatchRow, kPatchCols[i], kBox);
            // dcraw's image has twice the stage-3 resolution, so centre and half-size are doubled:
            // a 33 x 33 box at row 932.
            const Rgb b = tiffPatchMean(theirs, 2 * kPatchRow, 2 * kPatchCols[i], 2 * kBox);
            std::printf("%s patch %d: ours (%.1f %.1f %.1f) dcraw (%.1f %.1f %.1f) diff (%+.1f %+.1f %+.1f)\n", s.name, i,
                        a.v[0], a.v[1], a.v[2], b.v[0], b.v[1], b.v[2], a.v[0] - b.v[0], a.v[1] - b.v[1],
                        a.v[2] - b.v[2]);
            // worst is the largest difference in 8-bit levels over every patch and channel of this
            // setting.
            for (int p = 0; p < 3; ++p) worst = std::max(worst, std::fabs(a.v[p] - b.v[p]));
        }
        EXPECT_LT(worst, 3.0) << s.name;
    }
}
