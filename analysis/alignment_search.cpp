/*
 * Finds the displacement, and optionally the rotation, that best maps the reference onto a frame,
 * coarse level first. At each level computeAlignment builds a SearchWindow around the doubled
 * estimate of the level above. For every tile, prepareTargetTile crops the part of the frame level
 * the window can reach, and thresholds it for the bitmap methods. searchTile scores each candidate
 * with computeTileError, and selectBestCandidate sums all tiles' scores per candidate and keeps
 * the lowest error per counted pixel. Both walk the candidates through forEachCandidate, so a
 * score's position in a tile's list identifies its candidate.
 */
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <unordered_map>

#include "analysis/alignment.h"
#include "app/ZaffrelCtx.h"
#include "app/parallelize.h"
#include "app/run_context.h"
#include "imageops/image_prepare.h"
#include "io/debug_hook.h"
#include "sdk/host/host.h"

namespace alignment {

namespace {

bool usesBitmaps(int32 method) { return method == kAlignBitmapsOwnMedians || method == kAlignBitmapsScaledMedians; }

// The displacement of a tile's centre under rotation by angle about the level centre.
void addRotation(double& v, double& h, const dng_point_real64& t, float angle)
{
    const double s = std::sin((double)angle);
    const double c = std::cos((double)angle);
    // The added terms are t rotated by angle minus t itself: t = (0, 100) moves v by 100
    // sin(angle) and h by 100 (cos(angle) - 1).
    v += (t.h * s + t.v * c) - t.v;
    h += (t.h * c - t.v * s) - t.h;
}

dng_rect moved(const dng_rect& r, int32 dv, int32 dh)
{
    return dng_rect(SafeInt32Add(r.t, dv), SafeInt32Add(r.l, dh), SafeInt32Add(r.b, dv), SafeInt32Add(r.r, dh));
}

dng_rect widened(const dng_rect& r, int32 dv, int32 dh)
{
    return dng_rect(SafeInt32Sub(r.t, dv), SafeInt32Sub(r.l, dh), SafeInt32Add(r.b, dv), SafeInt32Add(r.r, dh));
}

template <typename F>
void forEachCandidate(const SearchWindow& w, F f)
{
    // v outermost, then h, then rotation innermost. searchTile stores scores and
    // selectBestCandidate reads them by counting in this order, so both must enumerate alike.
    for (int32 iv = -w.rangeV; iv <= w.rangeV; ++iv)
        for (int32 ih = -w.rangeH; ih <= w.rangeH; ++ih)
            for (int32 ir = -w.rotRange; ir <= w.rotRange; ++ir)
                f(w.centerV + (double)w.step * iv, w.centerH + (double)w.step * ih, w.angle + w.rotStep * (float)ir);
}

// Sums |ref - ratio x frame|, the frame sampled at (y + v, x + h), so the ratio brings the frame's
// brightness to the reference's. Every pixel counts, making the later quotient a mean absolute
// difference.
TileScore sadError(const dng_image& ref, const dng_image& frame, const dng_rect& area, int32 v, int32 h, float ratio)
{
    const dng_pixel_buffer& rb = ref.Buffer();
    const dng_pixel_buffer& fb = frame.Buffer();
    uint64 total = 0;
    for (int32 y = area.t; y < area.b; ++y) {
        const uint16* rp = rb.ConstPixel_uint16(y, area.l);
        const uint16* fp = fb.ConstPixel_uint16(y + v, area.l + h);
        for (int32 x = 0; x < area.r - area.l; ++x) {
            const float term = std::fabs((float)rp[x * rb.fColStep] - ratio * (float)fp[x * fb.fColStep]);
            total = (uint64)((float)total + term);
        }
    }
    return {total, (uint64)area.H() * area.W()};
}

// Bit 7 of a bitmap byte marks a pixel that takes part and bit 3 its value. A pixel counts only
// when both images set bit 7, and it is an error when their bit 3 differs.
TileScore bitmapError(const dng_image& ref, const dng_image& frame, const dng_rect& area, int32 v, int32 h)
{
    const dng_pixel_buffer& rb = ref.Buffer();
    const dng_pixel_buffer& fb = frame.Buffer();
    TileScore s;
    if (rb.fColStep == 1 && fb.fColStep == 1) {
        // Contiguous rows (every bitmap the alignment makes): the same counts, vectorised.
        const int32 w = area.r - area.l;
        for (int32 y = area.t; y < area.b; ++y) {
            const uint8* rp = rb.ConstPixel_uint8(y, area.l);
            const uint8* fp = fb.ConstPixel_uint8(y + v, area.l + h);
            // A row holds far fewer than 2^32 pixels, so these per-row counters cannot overflow
            // before they reach the 64-bit totals.
            uint32 count = 0, error = 0;
            for (int32 x = 0; x < w; ++x) {
                // Example: ref 0x88 and frame 0x80 both set bit 7, so the pixel counts. Their XOR
                // 0x08 shifted by 3 is 1, an error; the AND with participates (0 or 1) drops the
                // higher bits the shift brings down.
                const uint32 participates = (uint32)(rp[x] & fp[x]) >> 7;
                count += participates;
                error += participates & ((uint32)(rp[x] ^ fp[x]) >> 3);
            }
            s.count += count;
            s.error += error;
        }
        return s;
    }
    for (int32 y = area.t; y < area.b; ++y) {
        const uint8* rp = rb.ConstPixel_uint8(y, area.l);
        const uint8* fp = fb.ConstPixel_uint8(y + v, area.l + h);
        for (int32 x = 0; x < area.r - area.l; ++x) {
            const uint8 r = rp[x * rb.fColStep];
            const uint8 f = fp[x * fb.fColStep];
            const uint32 participates = (uint32)(r & f & 0x80) >> 7;
            s.count += participates;
            s.error += participates & ((uint32)((r ^ f) & 0x08) >> 3);
        }
    }
    return s;
}

// One minus the correlation, times two, scaled by the pixel count. A flat area on either side
// has no defined correlation and carries no evidence about the displacement: it counts no pixels.
TileScore correlationError(const dng_image& ref, const dng_image& frame, const dng_rect& area, int32 v, int32 h)
{
    const dng_pixel_buffer& rb = ref.Buffer();
    const dng_pixel_buffer& fb = frame.Buffer();
    const uint64 n = (uint64)area.H() * area.W();
    const int32 w = area.r - area.l;
    double sumR = 0.0, sumF = 0.0;
    for (int32 y = area.t; y < area.b; ++y) {
        const uint16* rp = rb.ConstPixel_uint16(y, area.l);
        const uint16* fp = fb.ConstPixel_uint16(y + v, area.l + h);
        for (int32 x = 0; x < w; ++x) {
            sumR += rp[x * rb.fColStep];
            sumF += fp[x * fb.fColStep];
        }
    }
    const double mr = sumR / (double)n;
    const double mf = sumF / (double)n;
    double ssR = 0.0, ssF = 0.0;
    for (int32 y = area.t; y < area.b; ++y) {
        const uint16* rp = rb.ConstPixel_uint16(y, area.l);
        const uint16* fp = fb.ConstPixel_uint16(y + v, area.l + h);
        for (int32 x = 0; x < w; ++x) {
            const double dr = rp[x * rb.fColStep] - mr;
            const double df = fp[x * fb.fColStep] - mf;
            ssR += dr * dr;
            ssF += df * df;
        }
    }
    const double sr = std::sqrt(ssR);
    const double sf = std::sqrt(ssF);
    if (!(sr > 0.0) || !(sf > 0.0)) return {};
    double S = 0.0;
    for (int32 y = area.t; y < area.b; ++y) {
        const uint16* rp = rb.ConstPixel_uint16(y, area.l);
        const uint16* fp = fb.ConstPixel_uint16(y + v, area.l + h);
        for (int32 x = 0; x < w; ++x) {
            // Each standardised patch has unit length, so S = 2 - 2r for correlation r: 0 for
            // identical patterns, 4 for opposite ones. Scaling by n lets selectBestCandidate weigh
            // each tile by its pixel count.
            const double d = (rp[x * rb.fColStep] - mr) / sr - (fp[x * fb.fColStep] - mf) / sf;
            S += d * d;
        }
    }
    return {(uint64)(S * (double)n), n};
}

} // namespace

TileScore computeTileError(const ZaffrelCtx& ctx, const dng_image& referenceLevel, const dng_image& frame,
                           const dng_point& d, const dng_rect& tile, float exposureRatio)
{
    const dng_rect& fb = frame.Bounds();
    // The frame's bounds moved by -d are the reference pixels whose partner (y + d.v, x + d.h)
    // exists in the frame. When the frame is a cropped tile bitmap, its bounds limit the area too.
    // Intersecting keeps every access of the metrics inside both images.
    const dng_rect frameInRef(SafeInt32Sub(fb.t, d.v), SafeInt32Sub(fb.l, d.h), SafeInt32Sub(fb.b, d.v),
                              SafeInt32Sub(fb.r, d.h));
    const dng_rect area = tile & frameInRef & referenceLevel.Bounds();
    if (area.IsEmpty()) return {};
    switch (ctx.alignmentMethod) {
    case kAlignAbsoluteDifferences:
        return sadError(referenceLevel, frame, area, d.v, d.h, exposureRatio);
    case kAlignBitmapsOwnMedians:
    case kAlignBitmapsScaledMedians:
        return bitmapError(referenceLevel, frame, area, d.v, d.h);
    case kAlignCorrelation:
        return correlationError(referenceLevel, frame, area, d.v, d.h);
    default:
        ThrowNotYetImplemented("Unknown alignment method");
    }
}

bool prepareTargetTile(const ZaffrelCtx& ctx, const TileLayout& layout, const SearchWindow& window,
                       AutoPtr<dng_image>& tileBitmap, const dng_image& frameLevel, uint32 level,
                       float exposureRatio, const std::vector<uint16>& referenceMedians, uint32 row, uint32 col,
                       const dng_noise_profile& noise)
{
    const dng_rect tile = layout.tileRect(level, row, col);
    double dv = window.centerV;
    double dh = window.centerH;
    // The tile is placed where the window's centre, plus the centre's rotation shift when
    // rotating, puts its content in the frame.
    if (window.angle != 0.0f) addRotation(dv, dh, layout.tileCenterOffset(level, row, col), window.angle);
    dng_rect rect = moved(tile, Round_int32(dv), Round_int32(dh));
    // Grows each side by range x step + 1 to cover every candidate's shift and its rounding:
    // rangeV 3 and step 1 add 4 rows above and below.
    rect = widened(rect, (int32)((float)window.rangeV * window.step + 1.0f),
                   (int32)((float)window.rangeH * window.step + 1.0f));
    if (ctx.alignRotation) {
        const int32 extra = (int32)((float)window.rotRange * window.step);
        rect = widened(rect, extra, extra);
    }
    // A tile whose reach lies wholly outside the frame returns false; its empty score list is then
    // skipped by selectBestCandidate.
    rect = rect & frameLevel.Bounds();
    if (rect.IsEmpty()) return false;

    if (usesBitmaps(ctx.alignmentMethod)) {
        uint16 median = 0;
        if (ctx.alignmentMethod == kAlignBitmapsScaledMedians) {
            // A frame exposed more than the reference can ask for more than the 16-bit range;
            // the brightest value then stands in (0 would mean the frame's own median).
            const float m = (float)referenceMedians[layout.tileIndex(level, row, col)] / exposureRatio + 0.5f;
            median = !(m >= 0.0f) ? 0 : (m >= 65535.0f ? 65535 : (uint16)m);
        }
        tileBitmap.Reset(hostOf(ctx).Make_dng_image(rect, 1, ttByte));
        // The bitmap's bounds are the clipped rectangle, in the frame level's coordinates, so
        // computeTileError indexes it with the same displacement.
        computeTileMTB(ctx, *tileBitmap, frameLevel, median, rect, noise, level);
    }
    return true;
}

void searchTile(const ZaffrelCtx& ctx, const TileLayout& layout, const SearchWindow& window, const dng_image& frame,
                uint32 level, float exposureRatio, const dng_image& referenceLevel, std::vector<TileScore>& scores,
                uint32 row, uint32 col)
{
    const dng_rect tile = layout.tileRect(level, row, col);
    const dng_point_real64 t = layout.tileCenterOffset(level, row, col);
    // Neighbouring candidates, above all with half steps or small angles, can round to the same
    // whole-pixel displacement. With step 0.5, v = 1.6 and v = 2.1 both give 2, so the cache
    // scores each displacement once.
    std::unordered_map<uint64, TileScore> cache;
    scores.reserve(window.candidateCount());
    forEachCandidate(window, [&](double v, double h, float a) {
        if (a != 0.0f) addRotation(v, h, t, a);
        const dng_point d(Round_int32(v), Round_int32(h));
        // d.v in the high 32 bits and d.h in the low, each as its unsigned bit pattern, so
        // distinct displacements never share a key.
        const uint64 key = ((uint64)(uint32)d.v << 32) | (uint32)d.h;
        auto it = cache.find(key);
        if (it == cache.end())
            it = cache.emplace(key, computeTileError(ctx, referenceLevel, frame, d, tile, exposureRatio)).first;
        // One entry per candidate, cached or not, so the list's length is candidateCount.
        scores.push_back(it->second);
    });
}

void selectBestCandidate(const ZaffrelCtx&, const TileLayout& layout, const SearchWindow& window,
                         const std::vector<std::vector<TileScore>>& scores, uint32 level, dng_point_real64& result,
                         float& angle)
{
    (void)layout;
    (void)level;
    // When no candidate counts a pixel, result and angle come back zero.
    result = dng_point_real64(0.0, 0.0);
    angle = 0.0f;
    bool haveBest = false;
    float bestQuotient = 0.0f;
    double bestDistance = 0.0, bestTurn = 0.0;
    uint32 k = 0;
    forEachCandidate(window, [&](double v, double h, float a) {
        uint64 E = 0, C = 0;
        // k is the candidate's position in forEachCandidate's order. A tile with an empty list
        // contributes nothing.
        for (const auto& list : scores) {
            if (list.empty()) continue;
            E += list[k].error;
            C += list[k].count;
        }
        ++k;
        if (C == 0) return;
        // Error per counted pixel puts candidates with different overlaps on one scale: 30 errors
        // over 600 pixels (0.05) beats 40 over 500 (0.08).
        const float q = (float)E / (float)C;
        // Candidates that round to the same tile displacements score alike (featureless content,
        // half steps). Taking the first of them would move the estimate to the window's edge at
        // every level; the one nearest the window's centre keeps what the coarser levels found.
        const double distance = (v - window.centerV) * (v - window.centerV) + (h - window.centerH) * (h - window.centerH);
        const double turn = std::fabs((double)a - (double)window.angle);
        const bool better = !haveBest || q < bestQuotient ||
                            (q == bestQuotient && (distance < bestDistance || (distance == bestDistance && turn < bestTurn)));
        if (better) {
            haveBest = true;
            bestQuotient = q;
            bestDistance = distance;
            bestTurn = turn;
            result = dng_point_real64(v, h);
            angle = a;
        }
    });
}

namespace {

// The displacement of a tile's centre for the window's centre, as the tile bitmap was placed.
dng_point windowDisplacement(const TileLayout& layout, const SearchWindow& w, uint32 level, uint32 r, uint32 c)
{
    double dv = w.centerV, dh = w.centerH;
    if (w.angle != 0.0f) addRotation(dv, dh, layout.tileCenterOffset(level, r, c), w.angle);
    return dng_point(Round_int32(dv), Round_int32(dh));
}

void saveBitmapDebugImage(const ZaffrelCtx& ctx, const char* path, const TileLayout& layout, const SearchWindow& w,
                          uint32 g, const dng_image& frameLevel, const std::vector<AutoPtr<dng_image>>& bitmaps)
{
    AutoPtr<dng_image> debug;
    image::prepareImage(hostOf(ctx), debug, frameLevel, ttByte, 1, 1);
    // Tiles without a bitmap stay 0.
    debug->SetConstant(0);
    for (uint32 i = 0; i < layout.tileRows[g]; ++i)
        for (uint32 j = 0; j < layout.tileCols[g]; ++j) {
            const AutoPtr<dng_image>& bm = bitmaps[i * layout.tileCols[g] + j];
            if (!bm) continue;
            const dng_point d = windowDisplacement(layout, w, g, i, j);
            // Only the tile's own rectangle is copied, at the displacement its bitmap was cut for;
            // the widened margins that overlap neighbouring tiles are left out.
            const dng_rect target = moved(layout.tileRect(g, i, j), d.v, d.h) & bm->Bounds() & debug->Bounds();
            if (target.NotEmpty()) debug->CopyArea(*bm, target, 0, 1);
        }
    char name[32];
    std::snprintf(name, sizeof name, "align-mtb-%u", g);
    saveMask(ctx, path, name, *debug);
}

bool finite(const dng_point_real64& p) { return std::isfinite(p.v) && std::isfinite(p.h); }

void requireLevels(const ImagePyramid& pyramid, uint32 levels, uint32 pixelType)
{
    if (pyramid.size() < levels) ThrowProgramError("Different number of levels in alignment pyramids");
    for (uint32 l = 0; l < levels; ++l) {
        const AutoPtr<dng_image>& img = pyramid[l];
        if (!img || img->Planes() != 1 || img->PixelType() != pixelType)
            ThrowProgramError("Alignment pyramid level of unexpected format");
    }
}

} // namespace

dng_point_real64 computeAlignment(const ZaffrelCtx& ctx, const char* path, const ImagePyramid& reference,
                                  const std::vector<uint16>& referenceMedians, const ImagePyramid& target,
                                  float exposureRatio, float& angleOut, const dng_noise_profile& noise,
                                  uint32 finestLevel)
{
    angleOut = 0.0f;
    const int32 method = ctx.alignmentMethod;
    // Checked up front: otherwise computeTileError would throw for it inside the parallel tile
    // search.
    if (method != kAlignAbsoluteDifferences && !usesBitmaps(method) && method != kAlignCorrelation)
        ThrowNotYetImplemented("Unknown alignment method");
    if (reference.empty() || !reference[0]) {
        std::printf("Note: image too small to align; using offset 0\n");
        return dng_point_real64(0.0, 0.0);
    }
    const dng_image& ref0 = *reference[0];
    // Rebuilt from the level-0 size and ctx, so the tile indices into referenceMedians assume the
    // layout they were made with.
    const TileLayout layout(ctx, ref0.Height(), ref0.Width());
    if (!layout.searchable()) {
        std::printf("Note: image too small to align; using offset 0\n");
        return dng_point_real64(0.0, 0.0);
    }
    const uint32 levels = (uint32)layout.topLevel + 1;
    // The target is always 16-bit, because prepareTargetTile makes its bitmaps per tile.
    requireLevels(reference, levels, usesBitmaps(method) ? ttByte : ttShort);
    requireLevels(target, levels, ttShort);
    if (method == kAlignBitmapsScaledMedians && referenceMedians.size() < layout.totalTiles)
        ThrowProgramError("Reference tile medians do not match the alignment layout");

    // A ratio that is not a positive number would turn every error into not-a-number.
    if (!std::isfinite(exposureRatio) || !(exposureRatio > 0.0f)) {
        std::printf("Note: exposure ratio %g unusable for alignment; using 1\n", (double)exposureRatio);
        exposureRatio = 1.0f;
    }

    dng_point_real64 result(0.0, 0.0);
    float angle = 0.0f;
    const int32 finest = std::min<int32>((int32)finestLevel, layout.topLevel);
    for (int32 gi = layout.topLevel; gi >= 0; --gi) {
        const uint32 g = (uint32)gi;
        const uint32 tiles = layout.tileRows[g] * layout.tileCols[g];
        std::vector<std::vector<TileScore>> scores(tiles);
        // Doubling carries the level above's estimate into this level's pixels; at the top it is
        // still 0. It runs before the break and continue, so the result ends in level-0 pixels: 3
        // found at level 2 with finestLevel 2 becomes 12.
        result = dng_point_real64(result.v * 2.0, result.h * 2.0);
        // Level 0 is searched only for linear or remosaiced output; otherwise the doubled level-1
        // estimate stands.
        if (g == 0 && !ctx.linearOutput && !ctx.remosaicOutput) break;
        if (gi < finest) continue;

        const dng_image& frameLevel = *target[g];
        const dng_image& refLevel = *reference[g];
        SearchWindow w;
        w.angle = angle;
        w.centerV = result.v;
        w.centerH = result.h;
        if (gi == layout.topLevel) {
            // At least one step each way: a top level smaller than the overlap's pixel would
            // otherwise leave a direction unsearched, every finer level adding one pixel at most.
            w.rangeV = std::max<int32>(1, (int32)((float)frameLevel.Height() * (1.0f - ctx.overlapFraction)));
            w.rangeH = std::max<int32>(1, (int32)((float)frameLevel.Width() * (1.0f - ctx.overlapFraction)));
        }
        if (ctx.alignRotation) {
            const dng_point_real64 c = layout.tileCenterOffset(g, 0, 0);
            const double s = std::sin((double)angle), co = std::cos((double)angle);
            const float vr = (float)(c.v * co + c.h * s);
            const float hr = (float)(c.h * co - c.v * s);
            // From the top-left tile's centre rotated by the current angle: components (-100,
            // -150) give -min = 150, so rotStep = atan(1 / 150), about 0.0067 rad, the turn that
            // moves that point by about one step.
            w.rotStep = std::atan(w.step / -std::min(vr, hr));
            w.rotRange = std::max((int32)std::round((float)w.rangeH / w.step), (int32)std::round((float)w.rangeV / w.step));
            if (g == 0 && ctx.halfStepRefinement) {
                // With rotation searched, level 0 may be refined over seven half-pixel positions
                // per axis and half rotation steps.
                w.rangeV = w.rangeH = w.rotRange = 3;
                w.step = 0.5f;
                w.rotStep *= 0.5f;
            }
        }

        std::vector<AutoPtr<dng_image>> bitmaps(tiles);
        const bool bitmapsUsed = usesBitmaps(method);
        // The bitmaps of a level together are as large as the level itself: each goes once its
        // tile is scored, unless the debug image shows them.
        const bool bitmapsShown = bitmapsUsed && isMaskSelected(ctx, "align-mtb");
        // Workers take whole tile rows, so each scores[t] and bitmaps[t] is written by one worker
        // only.
        parallelize(ctx, "computeAlignment", layout.tileRows[g], [&](uint32 first, uint32 end) {
            for (uint32 i = first; i < end; ++i)
                for (uint32 j = 0; j < layout.tileCols[g]; ++j) {
                    const uint32 t = i * layout.tileCols[g] + j;
                    // A skipped tile keeps an empty list, which selectBestCandidate ignores.
                    scores[t].clear();
                    if (!prepareTargetTile(ctx, layout, w, bitmaps[t], frameLevel, g, exposureRatio, referenceMedians,
                                           i, j, noise))
                        continue;
                    searchTile(ctx, layout, w, bitmapsUsed ? *bitmaps[t] : frameLevel, g, exposureRatio, refLevel,
                               scores[t], i, j);
                    if (!bitmapsShown) bitmaps[t].Reset();
                }
        });
        if (bitmapsShown) saveBitmapDebugImage(ctx, path, layout, w, g, frameLevel, bitmaps);

        selectBestCandidate(ctx, layout, w, scores, g, result, angle);
        if (ctx.alignTraceLevel > 0) {
            std::printf("Alignment level %u: %ux%u tiles, %u candidates, offset (%.2f, %.2f), angle %.4f deg\n", g,
                        layout.tileRows[g], layout.tileCols[g], w.candidateCount(), result.v * std::ldexp(1.0, gi),
                        result.h * std::ldexp(1.0, gi), angle * 180.0 / 3.14159265358979323846);
        }
    }
    // A non-finite estimate falls back to zero, with angleOut left at the 0 set on entry.
    if (!finite(result) || !std::isfinite(angle)) {
        std::printf("Note: alignment gave no finite result; using offset 0\n");
        return dng_point_real64(0.0, 0.0);
    }
    angleOut = angle;
    return result;
}

} // namespace alignment
