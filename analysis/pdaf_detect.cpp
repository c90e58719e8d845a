#include "analysis/pdaf_detect.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "analysis/pdaf_median.h"
#include "app/parallelize.h"

namespace pdaf {

namespace {

constexpr uint32 kNeighbourReach = 8;
constexpr uint32 kMaxCandidatesUsedAll = 60;
constexpr float kMinSignal = 500.0f;
constexpr float kFlagThreshold = -0.001f;
constexpr float kRepeatTolerance = 0.0008f;
constexpr uint32 kMaxFlaggedPerParity = 12;

// Median over the sampled rows of phase a of each row's median relative deficit, per column
// parity. values is the slice's reusable list of one row's deficits.
void measureOnePhase(const PlaneView<const uint16>& view, uint32 a, float black, float clip, std::vector<float>& values,
                     std::vector<float> (&rowResults)[2], float (&out)[2])
{
    const uint32 height = (uint32)view.Height(), width = (uint32)view.Width();
    rowResults[0].clear();
    rowResults[1].clear();
    const uint32 first = a < kNeighbourReach ? a + kRowPhases : a;
    uint32 candidates = 0;
    for (uint64 r = first; r + kNeighbourReach < height; r += kRowPhases) ++candidates;
    const uint32 step = candidates > kMaxCandidatesUsedAll ? 2 * kRowPhases : kRowPhases;

    for (uint64 r64 = first; r64 + kNeighbourReach < height; r64 += step) {
        const uint32 r = (uint32)r64;
        const uint16* nb[8] = {view.Row(r - 8), view.Row(r - 6), view.Row(r - 4), view.Row(r - 2),
                               view.Row(r + 2), view.Row(r + 4), view.Row(r + 6), view.Row(r + 8)};
        const uint16* centre = view.Row(r);
        for (uint32 j = 0; j < 2; ++j) {
            values.clear();
            for (uint32 c = j; c < width; c += 2) {
                const float m = medianOf8(nb[0][c], nb[1][c], nb[2][c], nb[3][c], nb[4][c], nb[5][c], nb[6][c],
                                          nb[7][c]);
                const float s = (float)centre[c];
                if (m - black < kMinSignal || m > clip || s > clip) continue;
                values.push_back((s - m) / m);
            }
            if (!values.empty() && values.size() >= width / 8) rowResults[j].push_back(medianOf(values));
        }
    }
    for (uint32 j = 0; j < 2; ++j) out[j] = rowResults[j].empty() ? 0.0f : medianOf(rowResults[j]);
}

} // namespace

void measurePhases(const ZaffrelCtx& ctx, const PlaneView<const uint16>& view, float black, float clip, PhaseTable& table)
{
    parallelize(ctx, "pdafDetect", kRowPhases, [&](uint32 begin, uint32 end) {
        std::vector<float> values;
        values.reserve((uint32)view.Width() / 2);
        std::vector<float> rowResults[2];
        for (uint32 a = begin; a < end; ++a) measureOnePhase(view, a, black, clip, values, rowResults, table[a]);
    });
}

FlagSet flagPhases(const PhaseTable& table)
{
    FlagSet flags = 0;
    std::vector<float> group;
    for (uint32 parity = 0; parity < 2; ++parity) {
        for (uint32 j = 0; j < 2; ++j) {
            group.clear();
            for (uint32 p = parity; p < kRowPhases; p += 2) group.push_back(table[p][j]);
            const float g = medianOf(group);
            for (uint32 p = parity; p < kRowPhases; p += 2)
                if (table[p][j] - g < kFlagThreshold) flags |= FlagSet(1) << p;
        }
    }
    return flags;
}

bool isCrediblePattern(const char* name, FlagSet flags)
{
    uint32 flagged[2] = {0, 0};
    for (uint32 p = 0; p < kRowPhases; ++p)
        if (isFlagged(flags, p)) ++flagged[p & 1];
    bool credible = true;
    for (uint32 parity = 0; parity < 2; ++parity) {
        if (flagged[parity] > kMaxFlaggedPerParity) {
            std::printf("*** Skipping IR PDAF repair for \"%s\": %u of %u row phases flagged; not a credible PDAF "
                        "pattern\n",
                        name, flagged[0] + flagged[1], kRowPhases);
            credible = false;
        }
    }
    return credible;
}

uint32 choosePeriod(const PhaseTable& table, FlagSet flags)
{
    bool period12 = true;
    for (uint32 p = 0; p < kRowPhases && period12; ++p)
        if (isFlagged(flags, p) != isFlagged(flags, p % 12)) period12 = false;
    for (uint32 l = 0; l < 12 && period12; ++l) {
        for (uint32 j = 0; j < 2; ++j) {
            const float v[4] = {table[l][j], table[l + 12][j], table[l + 24][j], table[l + 36][j]};
            const auto [lo, hi] = std::minmax_element(v, v + 4);
            if (*hi - *lo > kRepeatTolerance) period12 = false;
        }
    }
    if (period12) return 12;

    bool period24 = true;
    for (uint32 p = 24; p < kRowPhases && period24; ++p)
        if (isFlagged(flags, p) != isFlagged(flags, p - 24)) period24 = false;
    for (uint32 l = 0; l < 24 && period24; ++l)
        for (uint32 j = 0; j < 2; ++j)
            if (std::abs(table[l][j] - table[l + 24][j]) > kRepeatTolerance) period24 = false;
    return period24 ? 24 : 48;
}

} // namespace pdaf
