// Opcode lists applied to a mosaic as a reader applies them before it demosaics, each opcode
// against what DNG says it does to the samples it selects, the others left as they were.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "sdk/dng/opcode_apply.h"
#include "sdk/image/image.h"
#include "support/opcode_bytes.h"
#include "support/threaded_host.h"

using namespace testsupport;

namespace {

constexpr int32 kRows = 10, kCols = 12;

uint16 original(int32 r, int32 c) { return (uint16)(3001 + 1500 * r + 700 * c + (r * c % 5) * 50 + 7 * r * r); }

// Sample values and their fractions of the range from black to white.
struct Range {
    double black, white;
    double fraction(double v) const { return (v - black) / (white - black); }
    uint16 sample(double x) const { return (uint16)std::clamp(std::floor(black + x * (white - black) + 0.5), 0.0, 65535.0); }
};
const Range kStored{0.0, 65535.0};   // list 1 of a 16-bit file
const Range kLinear{2048.0, 65535.0}; // list 2 after linearisation

double clip1(double x) { return std::min(x, 1.0); }

// A gain map over the whole 10 x 12 image at these pitches, with its points as given.
Bytes gainMap(uint32 t, uint32 l, uint32 rowPitch, uint32 colPitch, uint32 pointsV, uint32 pointsH, double spacingV,
              double spacingH, double originV, double originH, const std::vector<float>& gains)
{
    Bytes p = areaHeader(t, l, kRows, kCols, rowPitch, colPitch);
    p.u32(pointsV).u32(pointsH).f64(spacingV).f64(spacingH).f64(originV).f64(originH).u32(1);
    for (float g : gains) p.f32(g);
    return p;
}

// The mean of the samples at these offsets from (r, c), rounded, as integers.
uint16 meanOf(int32 r, int32 c, const std::vector<std::pair<int32, int32>>& offsets)
{
    uint32 sum = 0;
    for (auto [dr, dc] : offsets) sum += original(r + dr, c + dc);
    return (uint16)((sum + offsets.size() / 2) / offsets.size());
}
const std::vector<std::pair<int32, int32>> kDiagonal = {{-1, -1}, {-1, 1}, {1, -1}, {1, 1}};
const std::vector<std::pair<int32, int32>> kStraight = {{-2, 0}, {2, 0}, {0, -2}, {0, 2}};

struct Case {
    const char* what;
    std::vector<uint8_t> list;
    Range range;
    // The expected sample at (r, c), whose input was original(r, c).
    std::function<uint16(int32, int32)> expected;
    std::vector<std::string> applied, leftOut;
    bool wellFormed = true;
    // Samples set before the list is applied (the bad pixels).
    std::vector<std::pair<dng_point, uint16>> poked = {};
    bool bayer = true; // a 2 x 2 pattern
};

} // namespace

TEST(OpcodeApply, EachOpcodeChangesTheSamplesItSelectsAsDngDefinesIt)
{
    const Range s = kStored, lin = kLinear;
    auto same = [](int32 r, int32 c) { return original(r, c); };
    // A gain of 1.5 at the left edge rising to 2.5 at the right, on the red sites only.
    const std::vector<uint8_t> redGains = opcodeList({{9, gainMap(0, 0, 2, 2, 2, 2, 1.0, 1.0, 0.0, 0.0, {1.5f, 2.5f, 1.5f, 2.5f})}});
    auto redGain = [lin](int32 r, int32 c) {
        if (r % 2 || c % 2) return original(r, c);
        const double g = 1.5 + (c + 0.5) / kCols;
        return lin.sample(clip1(lin.fraction(original(r, c)) * g));
    };
    // Map points at 0.25, 0.5 and 0.75 of the height: rows above the first and below the last
    // take their gains; rows from 1 only.
    const std::vector<float> steps = {1.0f, 2.0f, 3.0f, 3.0f, 0.5f, 1.5f};
    auto stepGain = [lin, steps](int32 r, int32 c) {
        if (r < 1) return original(r, c);
        const double y = std::clamp(((r + 0.5) / kRows - 0.25) / 0.25, 0.0, 2.0);
        const int i = std::min((int)y, 1);
        const double fy = y - i, fx = (c + 0.5) / kCols;
        auto at = [&](int row, int col) { return (double)steps[(size_t)(row * 2 + col)]; };
        const double g = (1 - fy) * ((1 - fx) * at(i, 0) + fx * at(i, 1)) + fy * ((1 - fx) * at(i + 1, 0) + fx * at(i + 1, 1));
        return lin.sample(clip1(lin.fraction(original(r, c)) * g));
    };
    Bytes polynomial = areaHeader(2, 3, 8, 11, 3, 2);
    polynomial.u32(2).f64(0.05).f64(0.8).f64(0.3);
    auto polynomialMap = [lin](int32 r, int32 c) {
        if (r < 2 || r >= 8 || (r - 2) % 3 || c < 3 || c >= 11 || (c - 3) % 2) return original(r, c);
        const double x = lin.fraction(original(r, c));
        return lin.sample(std::clamp(0.05 + 0.8 * x + 0.3 * x * x, 0.0, 1.0));
    };
    // A table halving 16-bit levels below 12000; levels past its end take its last entry.
    Bytes table = areaHeader(0, 0, kRows, kCols);
    table.u32(12000);
    for (uint32 u = 0; u < 12000; ++u) table.u16(u / 2);
    auto tableMap = [lin](int32 r, int32 c) {
        const uint32 u = (uint32)std::floor(std::clamp(lin.fraction(original(r, c)), 0.0, 1.0) * 65535.0 + 0.5);
        return lin.sample((std::min(u, 11999u) / 2) / 65535.0);
    };
    Bytes rowDeltas = areaHeader(0, 0, kRows, kCols);
    rowDeltas.u32(kRows);
    for (int32 r = 0; r < kRows; ++r) rowDeltas.f32(0.01f * (float)r - 0.06f);
    auto rowDelta = [lin](int32 r, int32 c) { return lin.sample(clip1(lin.fraction(original(r, c)) + (0.01f * (float)r - 0.06f))); };
    Bytes columnScales = areaHeader(0, 1, kRows, kCols, 1, 2);
    columnScales.u32(kCols / 2);
    for (int32 k = 0; k < kCols / 2; ++k) columnScales.f32(0.5f + 0.5f * (float)k);
    auto columnScale = [lin](int32 r, int32 c) {
        if (c % 2 == 0) return original(r, c);
        return lin.sample(clip1(lin.fraction(original(r, c)) * (0.5f + 0.5f * (float)(c / 2))));
    };
    auto vignette = [lin](int32 r, int32 c) {
        const double dv = r + 0.5 - 0.5 * kRows, dh = c + 0.5 - 0.5 * kCols;
        const double r2 = (dv * dv + dh * dh) / (0.25 * (kRows * kRows + kCols * kCols));
        return lin.sample(clip1(lin.fraction(original(r, c)) * (1.0 + 0.3 * r2 + 0.1 * r2 * r2)));
    };
    // Bad pixels: a green site takes its diagonal neighbours, a red or blue one those of its
    // colour two away; a neighbour that is itself bad is passed over.
    auto constantBad = [](int32 r, int32 c) {
        if (r == 4 && c == 5) return meanOf(r, c, kDiagonal);
        if (r == 6 && c == 6) return meanOf(r, c, kStraight);
        return original(r, c);
    };
    auto listedBad = [](int32 r, int32 c) {
        if (r == 2 && c == 3) return meanOf(r, c, kDiagonal);
        if (r == 6 && c == 6) return meanOf(r, c, kStraight);
        if (r == 6 && c == 7) return meanOf(r, c, {{-1, -1}, {-1, 1}, {1, 1}});
        if (r == 7 && c == 6) return meanOf(r, c, {{-1, -1}, {1, -1}, {1, 1}});
        if (r == 7 && c == 7) return meanOf(r, c, kStraight);
        return original(r, c);
    };
    Bytes listed = Bytes().u32(0).u32(1).u32(1).u32(2).u32(3).u32(6).u32(6).u32(8).u32(8);
    // With green on the top left (phase 1), the site (4, 4) is green.
    auto greenFirst = [](int32 r, int32 c) { return r == 4 && c == 4 ? meanOf(r, c, kDiagonal) : original(r, c); };
    // An identity warp of one plane, a trim, a maker's opcode: none of them applies to a mosaic.
    Bytes warp = Bytes().u32(1).f64(1).f64(0).f64(0).f64(0).f64(0).f64(0).f64(0.5).f64(0.5);
    auto doubled = [lin](int32 r, int32 c) { return lin.sample(clip1(lin.fraction(original(r, c)) * 2.0)); };
    const Bytes twice = gainMap(0, 0, 1, 1, 1, 1, 1.0, 1.0, 0.0, 0.0, {2.0f});
    std::vector<uint8_t> cut = opcodeList({{9, twice}});
    cut[3] = 2; // counts two opcodes and holds one

    const Case cases[] = {
        {"a gain map of the red sites", redGains, lin, redGain, {"GainMap"}, {}},
        {"a gain map held at its end points, from row 1",
         opcodeList({{9, gainMap(1, 0, 1, 1, 3, 2, 0.25, 1.0, 0.25, 0.0, steps)}}), lin, stepGain, {"GainMap"}, {}},
        {"gains past white clip there",
         opcodeList({{9, gainMap(0, 0, 1, 1, 1, 1, 1.0, 1.0, 0.0, 0.0, {4.0f})}}), lin,
         [lin](int32 r, int32 c) { return lin.sample(clip1(lin.fraction(original(r, c)) * 4.0)); }, {"GainMap"}, {}},
        {"a gain map on samples as stored", redGains, s,
         [s](int32 r, int32 c) {
             return r % 2 || c % 2 ? original(r, c) : s.sample(clip1(s.fraction(original(r, c)) * (1.5 + (c + 0.5) / kCols)));
         },
         {"GainMap"}, {}},
        {"a polynomial on every third row and second column", opcodeList({{8, polynomial}}), lin, polynomialMap,
         {"MapPolynomial"}, {}},
        {"a table", opcodeList({{7, table}}), lin, tableMap, {"MapTable"}, {}},
        {"a delta per row", opcodeList({{10, rowDeltas}}), lin, rowDelta, {"DeltaPerRow"}, {}},
        {"a scale per odd column", opcodeList({{13, columnScales}}), lin, columnScale, {"ScalePerColumn"}, {}},
        {"a radial vignette", opcodeList({{3, Bytes().f64(0.3).f64(0.1).f64(0).f64(0).f64(0).f64(0.5).f64(0.5)}}), lin,
         vignette, {"FixVignetteRadial"}, {}},
        {"pixels of the constant 0 as stored", opcodeList({{4, Bytes().u32(0).u32(0)}}), s, constantBad,
         {"FixBadPixelsConstant"}, {}, true, {{dng_point(4, 5), 0}, {dng_point(6, 6), 0}}},
        {"pixels of the constant 0 of a linearised list, at black", opcodeList({{4, Bytes().u32(0).u32(0)}}), lin,
         constantBad, {"FixBadPixelsConstant"}, {}, true, {{dng_point(4, 5), 2048}, {dng_point(6, 6), 2048}}},
        {"a listed point and rectangle", opcodeList({{5, listed}}), s, listedBad, {"FixBadPixelsList"}, {}},
        {"bad pixels of a pattern other than 2 x 2", opcodeList({{5, listed}}), s, same, {}, {"FixBadPixelsList"}, true, {}, false},
        {"a listed point of green at the top left", opcodeList({{5, Bytes().u32(1).u32(1).u32(0).u32(4).u32(4)}}), s,
         greenFirst, {"FixBadPixelsList"}, {}},
        {"opcodes that move or cut the picture, and a maker's",
         opcodeList({{1, warp}, {6, Bytes().bytes(16), 1}, {0xC800, Bytes().bytes(3)}, {0xC801, Bytes().bytes(2), 1},
                     {9, twice}}),
         lin, doubled, {"GainMap"}, {"WarpRectilinear", "opcode 51200"}},
        {"a gain map of row pitch 0", opcodeList({{9, gainMap(0, 0, 0, 1, 1, 1, 1.0, 1.0, 0.0, 0.0, {2.0f})}}), lin, same,
         {}, {"GainMap"}},
        {"the same, optional", opcodeList({{9, gainMap(0, 0, 0, 1, 1, 1, 1.0, 1.0, 0.0, 0.0, {2.0f}), 1}}), lin, same, {}, {}},
        {"deltas of one row too few", opcodeList({{10, Bytes(areaHeader(0, 0, kRows, kCols)).u32(kRows - 1).repeat(0, kRows - 1)}}),
         lin, same, {}, {"DeltaPerRow"}},
        {"a list counting more opcodes than it holds", cut, lin, same, {}, {}, false},
    };
    ThreadedHost host(3);
    for (const Case& t : cases) {
        AutoPtr<dng_image> image(host.Make_dng_image(dng_rect(kRows, kCols), 1, ttShort));
        for (int32 r = 0; r < kRows; ++r)
            for (int32 c = 0; c < kCols; ++c) *image->Buffer().DirtyPixel_uint16(r, c) = original(r, c);
        for (const auto& [at, v] : t.poked) *image->Buffer().DirtyPixel_uint16(at.v, at.h) = v;
        const dng_opcode_list_result result =
            ApplyMosaicOpcodeList(host, std::vector<uint8>(t.list.begin(), t.list.end()), *image, {t.range.black, t.range.white},
                                  t.bayer);
        EXPECT_EQ(result.wellFormed, t.wellFormed) << t.what;
        EXPECT_EQ(result.applied, t.applied) << t.what;
        EXPECT_EQ(result.leftOut, t.leftOut) << t.what;
        int wrong = 0;
        for (int32 r = 0; r < kRows; ++r)
            for (int32 c = 0; c < kCols; ++c) {
                const uint16 want = t.expected(r, c);
                const uint16 got = *image->Buffer().ConstPixel_uint16(r, c);
                if (got != want && wrong++ < 3) ADD_FAILURE() << t.what << ": sample " << r << ", " << c << " is " << got << ", not " << want;
            }
    }
}
