// Stage 2 (linearised) and stage 3 (three-plane) images of a negative.
#include <algorithm>
#include <cmath>
#include <vector>

#include "sdk/dng/negative.h"
#include "sdk/host/host.h"

namespace {

// Stage 1 to stage 2, one band of rows per tile. Integer input maps each site's black b to
// the negative's black level B and the white level to 65535, linearly, so that samples below
// black keep their noise instead of being clipped.
class LinearizeTask final : public dng_area_task {
public:
    // The negative supplies the levels, deltas and linearisation table.
    const dng_negative& neg;
    // Null until set by BuildStage2Image; PlanStage2's own task never reads samples.
    const dng_image* src = nullptr;
    dng_image& dst;
    // The offset of the active area within the source image; stage-2 coordinates start at its
    // corner.
    dng_rect active;
    uint32 planes;
    // The stage-2 black level on the 0..65535 scale, set from fBlackLevel.
    real64 blackOut = 0.0;
    // Lookup per black-cell site and plane when there are no row or column deltas.
    std::vector<std::vector<uint16>> lut;

    LinearizeTask(const dng_negative& n, uint32 p, dng_image& d, const dng_rect& a)
        : dng_area_task("dng_linearize_task"), neg(n), dst(d), active(a), planes(p)
    {
        // Tiles are 64 rows tall and span the full width.
        fMaxTileSize = dng_point(64, (int32)std::max<uint32>(1, d.Width()));
    }

    // The cell index is ((r % rep.v) * rep.h + c % rep.h) * planes + p. With a 2x2 repeat and one
    // plane, r = 3 and c = 4 give cell (1*2 + 0) = 2. Deltas are indexed by stage-2 row and
    // column, whose counts PlanStage2 checks.
    real64 Black(uint32 r, uint32 c, uint32 p) const
    {
        const dng_point rep = neg.fRawBlackLevelRepeat;
        real64 b = neg.fRawBlackLevel[((r % rep.v) * rep.h + (c % rep.h)) * planes + p];
        if (!neg.fRawBlackDeltaV.empty()) b += neg.fRawBlackDeltaV[r];
        if (!neg.fRawBlackDeltaH.empty()) b += neg.fRawBlackDeltaH[c];
        return b;
    }
    // Planes beyond the fourth use the fourth plane's white level.
    real64 White(uint32 p) const { return (real64)neg.fRawWhiteLevel[std::min<uint32>(p, 3)]; }

    uint32 Raw(int32 r, int32 c, uint32 p) const
    {
        const dng_pixel_buffer& b = src->Buffer();
        const uint32 v = src->PixelType() == ttShort ? *b.ConstPixel_uint16(r, c, p) : *b.ConstPixel_uint8(r, c, p);
        const auto& table = neg.fLinearizationTable;
        if (table.empty()) return v;
        // The index is clamped to the last entry: a sample of 5000 against a 4096-entry table
        // reads entry 4095.
        return table[std::min<size_t>(v, table.size() - 1)];
    }

    uint16 Map(real64 x, real64 b, real64 w) const
    {
        // The black level b maps to blackOut and w maps to 65535. With b = 256, w = 4095 and
        // blackOut = 1000, a sample of 200 gives 1000 - 56 * 64535 / 3839 ≈ 58.6, which rounds to
        // 59. PlanStage2 ensures w > b.
        const real64 y = blackOut + (x - b) * (65535.0 - blackOut) / (w - b);
        const real64 r = std::floor(y + 0.5);
        return (uint16)(r < 0.0 ? 0.0 : (r > 65535.0 ? 65535.0 : r));
    }

    // 16-bit samples through the per-site tables, a row at a time: the tables of a row are
    // fixed by its black-cell row, and the column's cell repeats every rep.h columns.
    void ProcessTables(const dng_rect& tile)
    {
        const dng_pixel_buffer& in = src->Buffer();
        dng_pixel_buffer& out = dst.Buffer();
        const dng_point rep = neg.fRawBlackLevelRepeat;
        const uint32 cellsAcross = (uint32)rep.h;
        // One table pointer per cell across and plane, refreshed for each row's cell row.
        std::vector<const uint16*> tables((size_t)cellsAcross * planes);
        for (int32 r = tile.t; r < tile.b; ++r) {
            const uint32 cellRow = ((uint32)r % (uint32)rep.v) * cellsAcross;
            for (uint32 j = 0; j < cellsAcross; ++j)
                for (uint32 p = 0; p < planes; ++p) tables[(size_t)j * planes + p] = lut[(cellRow + j) * planes + p].data();
            // Source rows and columns are offset by the active area; output coordinates are not.
            const uint16* s = in.ConstPixel_uint16(r + active.t, tile.l + active.l, 0);
            uint16* d = out.DirtyPixel_uint16(r, tile.l, 0);
            const int64 sc = in.fColStep, sp = in.fPlaneStep, dc = out.fColStep, dp = out.fPlaneStep;
            const int32 n = tile.W();
            // Fast path: one plane, one cell across and contiguous samples, so each sample is a
            // single lookup.
            if (planes == 1 && cellsAcross == 1 && sc == 1 && dc == 1) {
                const uint16* t = tables[0];
                for (int32 c = 0; c < n; ++c) d[c] = t[s[c]];
                continue;
            }
            // The starting cell column follows the tile's left edge: with rep.h = 2 and tile.l =
            // 65, j starts at 1.
            uint32 j = (uint32)tile.l % cellsAcross;
            for (int32 c = 0; c < n; ++c) {
                const uint16* const* t = &tables[(size_t)j * planes];
                for (uint32 p = 0; p < planes; ++p) d[c * dc + p * dp] = t[p][s[c * sc + p * sp]];
                if (++j == cellsAcross) j = 0;
            }
        }
    }

    void Process(uint32, const dng_rect& tile, dng_abort_sniffer*) override
    {
        // The table path needs 16-bit input and output; anything else goes site by site.
        if (!lut.empty() && src->PixelType() == ttShort && dst.PixelType() == ttShort) {
            ProcessTables(tile);
            return;
        }
        dng_pixel_buffer& out = dst.Buffer();
        const dng_point rep = neg.fRawBlackLevelRepeat;
        for (int32 r = tile.t; r < tile.b; ++r) {
            const int32 sr = r + active.t;
            for (int32 c = tile.l; c < tile.r; ++c) {
                const int32 sc = c + active.l;
                for (uint32 p = 0; p < planes; ++p) {
                    if (dst.PixelType() == ttFloat) {
                        const real64 b = Black((uint32)r, (uint32)c, p);
                        const real32 x = *src->Buffer().ConstPixel_real32(sr, sc, p);
                        *out.DirtyPixel_real32(r, c, p) = (real32)((x - b) / (White(p) - b));
                    } else if (!lut.empty()) {
                        // 8-bit sources use tables of 256 entries, built for that input type.
                        const uint32 k = (((uint32)r % rep.v) * rep.h + ((uint32)c % rep.h)) * planes + p;
                        const uint32 v = src->PixelType() == ttShort ? *src->Buffer().ConstPixel_uint16(sr, sc, p)
                                                                     : *src->Buffer().ConstPixel_uint8(sr, sc, p);
                        *out.DirtyPixel_uint16(r, c, p) = lut[k][v];
                    } else {
                        *out.DirtyPixel_uint16(r, c, p) = Map(Raw(sr, sc, p), Black((uint32)r, (uint32)c, p), White(p));
                    }
                }
            }
        }
    }
};

} // namespace

bool dng_negative::Stage2ByTables(const dng_rect& stage1Bounds, uint32 planes, uint32 pixelType) const
{
    // True only for 16-bit samples with a non-empty active area inside the stored image, no
    // deltas, and every cell's black below its plane's white.
    const dng_rect active = fActiveArea.IsEmpty() ? stage1Bounds : fActiveArea;
    if (pixelType != ttShort || active.IsEmpty() || !stage1Bounds.Contains(active)) return false;
    if (!fRawBlackDeltaH.empty() || !fRawBlackDeltaV.empty()) return false;
    const size_t cells = (size_t)fRawBlackLevelRepeat.v * fRawBlackLevelRepeat.h * planes;
    for (size_t k = 0; k < cells; ++k) {
        // The levels as the stage-2 build completes them: one value standing for all cells.
        const real64 b = fRawBlackLevel.size() == cells ? fRawBlackLevel[k] : (fRawBlackLevel.empty() ? 0.0 : fRawBlackLevel[0]);
        // Written as !(b < w) so that a NaN level also refuses.
        if (!(b < (real64)fRawWhiteLevel[std::min<uint32>((uint32)(k % planes), 3)])) return false;
    }
    return true;
}

AutoPtr<dng_image> dng_negative::PlanStage2(dng_host& host, const dng_rect& stage1Bounds, uint32 planes,
                                            uint32 pixelType, dng_rect& active, dng_sample_tables* tables)
{
    // The active area defaults to the whole stage-1 image.
    active = fActiveArea.IsEmpty() ? stage1Bounds : fActiveArea;
    if (!stage1Bounds.Contains(active) || active.IsEmpty()) ThrowReadFile("ActiveArea lies outside the image");
    const uint32 height = active.H(), width = active.W();
    // A black list of the wrong length is refilled with its first value (or 0) for every cell,
    // which changes fRawBlackLevel itself.
    if (fRawBlackLevel.size() != (size_t)fRawBlackLevelRepeat.v * fRawBlackLevelRepeat.h * planes)
        fRawBlackLevel.assign((size_t)fRawBlackLevelRepeat.v * fRawBlackLevelRepeat.h * planes,
                              fRawBlackLevel.empty() ? 0.0 : fRawBlackLevel[0]);
    // Deltas must cover the active area to be used at all.
    if (!fRawBlackDeltaH.empty() && fRawBlackDeltaH.size() != width) ThrowReadFile("BlackLevelDeltaH count does not match the image");
    if (!fRawBlackDeltaV.empty() && fRawBlackDeltaV.size() != height) ThrowReadFile("BlackLevelDeltaV count does not match the image");

    const bool isFloat = pixelType == ttFloat;
    // Float stays float; integer samples become 16-bit.
    AutoPtr<dng_image> s2(host.Make_dng_image(dng_rect(height, width), planes, isFloat ? ttFloat : ttShort));
    // Used here only for White and Map; it never reads samples.
    LinearizeTask task(*this, planes, *s2, active);

    // The lowest black over all sites, as a fraction of white, fixes the stage-2 black level.
    const real64 minDV = fRawBlackDeltaV.empty() ? 0.0 : *std::min_element(fRawBlackDeltaV.begin(), fRawBlackDeltaV.end());
    const real64 minDH = fRawBlackDeltaH.empty() ? 0.0 : *std::min_element(fRawBlackDeltaH.begin(), fRawBlackDeltaH.end());
    const real64 maxDV = fRawBlackDeltaV.empty() ? 0.0 : *std::max_element(fRawBlackDeltaV.begin(), fRawBlackDeltaV.end());
    const real64 maxDH = fRawBlackDeltaH.empty() ? 0.0 : *std::max_element(fRawBlackDeltaH.begin(), fRawBlackDeltaH.end());
    real64 minFraction = 1.0;
    for (uint32 p = 0; p < planes; ++p) {
        const real64 w = task.White(p);
        for (uint32 k = 0; k < (uint32)(fRawBlackLevelRepeat.v * fRawBlackLevelRepeat.h); ++k) {
            const real64 b = fRawBlackLevel[k * planes + p];
            // The worst case, each cell's black plus the largest deltas, must stay below white, so
            // the division in Map is by a positive number.
            if (b + maxDV + maxDH >= w) ThrowReadFile("Black level is not below the white level");
            minFraction = std::min(minFraction, (b + minDV + minDH) / w);
        }
    }
    if (isFloat) {
        fBlackLevel = 0;
    } else {
        // With black 256, white 4095 and no deltas, 65535 * 256 / 4095 ≈ 4096.94, which rounds to
        // 4097.
        const real64 bOut = std::floor(65535.0 * std::max(0.0, minFraction) + 0.5);
        // Capped at 65534 so that black stays below the 65535 white.
        fBlackLevel = (uint16)std::min(bOut, 65534.0);
        task.blackOut = fBlackLevel;
        // Tables exist only without deltas: 65536 inputs for 16-bit samples, otherwise 256. Four
        // cells of 16-bit input take 4 * 65536 * 2 bytes, or 512 KiB.
        if (tables && fRawBlackDeltaH.empty() && fRawBlackDeltaV.empty()) {
            const uint32 cells = (uint32)(fRawBlackLevelRepeat.v * fRawBlackLevelRepeat.h) * planes;
            const uint32 inputs = pixelType == ttShort ? 65536 : 256;
            tables->area = active;
            tables->repeat = fRawBlackLevelRepeat;
            tables->planes = planes;
            tables->tables.assign(cells, std::vector<uint16>(inputs));
            for (uint32 k = 0; k < cells; ++k) {
                const uint32 p = k % planes;
                const real64 b = fRawBlackLevel[k];
                for (uint32 v = 0; v < inputs; ++v) {
                    // Linearisation comes before the black and white mapping, as in Raw.
                    const uint32 x = fLinearizationTable.empty() ? v : fLinearizationTable[std::min<size_t>(v, fLinearizationTable.size() - 1)];
                    tables->tables[k][v] = task.Map(x, b, task.White(p));
                }
            }
        }
    }
    return s2;
}

void dng_negative::BuildStage2Image(dng_host& host)
{
    // Stage 1 must have been read first.
    if (!fStage1) ThrowProgramError("No stage 1 image");
    const dng_image& s1 = *fStage1;
    dng_rect active;
    dng_sample_tables tables;
    AutoPtr<dng_image> s2 = PlanStage2(host, s1.Bounds(), s1.Planes(), s1.PixelType(), active, &tables);
    // A second task, since PlanStage2's task is local to it; this one gets the source, the black
    // level and the tables.
    LinearizeTask task(*this, s1.Planes(), *s2, active);
    task.src = &s1;
    task.blackOut = fBlackLevel;
    task.lut = std::move(tables.tables);
    // Stage 2 has the size of the active area, so its bounds are the whole task area.
    host.PerformAreaTask(task, s2->Bounds());
    SetWhiteLevel(65535);
    // fStage1 is kept here, unlike in ReadStage2Image.
    fStage2.Reset(s2.Release());
}

void dng_negative::BuildStage3Image(dng_host& host)
{
    if (!fStage2) ThrowProgramError("No stage 2 image");
    // Only a linear negative is converted here.
    if (HasMosaic()) ThrowProgramError("A mosaic negative gets its stage 3 image by demosaicing");
    const dng_image& s2 = *fStage2;
    AutoPtr<dng_image> s3(host.Make_dng_image(s2.Bounds(), 3, s2.PixelType()));
    if (s2.Planes() >= 3) {
        // With three or more planes, only the first three are copied.
        s3->CopyArea(s2, s2.Bounds(), 0, 0, 3);
    } else {
        // A monochrome linear image: the one plane in all three.
        for (uint32 p = 0; p < 3; ++p) s3->CopyArea(s2, s2.Bounds(), 0, p, 1);
    }
    SetStage3Image(s3);
    // Stage 2 is freed unless the host asks to keep it.
    if (!host.KeepStage2()) fStage2.Reset();
}
