#include "analysis/pdaf_detect.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "analysis/pdaf_median.h"
#include "app/parallelize.h"

namespace pdaf {

namespace {

constexpr uint32 kNeighbourReach = 8;
// The flags settle one or two measurements after the first on every pattern tried; this bounds
// the cost where they would not.
constexpr uint32 kDetectionMeasurements = 4;
constexpr uint32 kMaxCandidatesUsedAll = 60;
constexpr float kMinSignal = 500.0f;
constexpr float kFlagThreshold = -0.001f;
constexpr float kRepeatTolerance = 0.0008f;
constexpr uint32 kMaxFlaggedPerParity = 12;
constexpr uint32 kRepeat = kRowPhases / 2;
// A deficit counts only this many standard errors below its group: on a dim frame a row's
// additive noise is large against its signal, and a fixed threshold alone flags noise.
constexpr float kClearOfNoise = 4.0f;
// Repeats agree when they differ by no more than this many standard errors of the difference.
constexpr float kRepeatsAgree = 3.0f;
// Left out at each end of a row's differences from its neighbours: edges in the scene.
constexpr float kTrimmedShare = 0.1f;
// Standard error of a median of n normal values is this times sigma / sqrt(n).
constexpr double kMedianEfficiency = 1.2533;
// Sigma of a normal distribution over its median absolute deviation.
constexpr double kMadToSigma = 1.4826;

struct Column {
    float difference; // sample less neighbour median
    float signal;     // neighbour median less black
};

// The row's deficit above black: summed differences over summed signal, the lowest and highest
// tenth of the differences left out.
float rowDeficit(std::vector<Column>& columns)
{
    const size_t n = columns.size();
    const size_t u = (size_t)(kTrimmedShare * (float)n);
    auto byDifference = [](const Column& a, const Column& b) { return a.difference < b.difference; };
    if (u > 0) {
        std::nth_element(columns.begin(), columns.begin() + (std::ptrdiff_t)u, columns.end(), byDifference);
        std::nth_element(columns.begin() + (std::ptrdiff_t)u, columns.begin() + (std::ptrdiff_t)(n - u), columns.end(),
                         byDifference);
    }
    double difference = 0.0, signal = 0.0;
    for (size_t i = u; i < n - u; ++i) {
        difference += columns[i].difference;
        signal += columns[i].signal;
    }
    return (float)(difference / signal);
}

// The columns of parity j of one row: sample less neighbour median, and that median above black.
// scale[i]: the factor on the signal above black of neighbour row i (Compensated only).
template <bool Compensated>
void collectColumns(const uint16* const (&nb)[8], const uint16* centre, uint32 j, uint32 width, const float (&scale)[8],
                    float black, float clip, std::vector<Column>& columns)
{
    columns.clear();
    for (uint32 c = j; c < width; c += 2) {
        float m;
        if constexpr (Compensated) {
            float v[8];
            for (uint32 i = 0; i < 8; ++i) v[i] = black + ((float)nb[i][c] - black) * scale[i];
            m = medianOf8(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]);
        } else {
            m = medianOf8(nb[0][c], nb[1][c], nb[2][c], nb[3][c], nb[4][c], nb[5][c], nb[6][c], nb[7][c]);
        }
        const float s = (float)centre[c];
        if (m - black < kMinSignal || m > clip || s > clip) continue;
        columns.push_back({s - m, m - black});
    }
}

// The deficits of the sampled rows of phase a, per column parity. columns is the slice's
// reusable list of one row's columns.
void measureOnePhase(const PlaneView<const uint16>& view, uint32 a, const PhaseTable& referenceDeficits, float black,
                     float clip, std::vector<Column>& columns, std::vector<float> (&rowResults)[2])
{
    static constexpr int32 kOffsets[8] = {-8, -6, -4, -2, 2, 4, 6, 8};
    const uint32 height = (uint32)view.Height(), width = (uint32)view.Width();
    rowResults[0].clear();
    rowResults[1].clear();
    const uint32 first = a < kNeighbourReach ? a + kRowPhases : a;
    uint32 candidates = 0;
    for (uint64 r = first; r + kNeighbourReach < height; r += kRowPhases) ++candidates;
    const uint32 step = candidates > kMaxCandidatesUsedAll ? 2 * kRowPhases : kRowPhases;

    // The rows of one phase lie the same offsets from the same phases. A neighbour that keeps
    // no signal (a deficit of -1 or below: rows at black) has nothing to lift, and its zeros
    // times an infinite factor would make the median no number: the row as far on the other
    // side stands in for it.
    float scale[2][8];
    uint32 source[2][8];
    bool compensated[2] = {false, false};
    for (uint32 j = 0; j < 2; ++j) {
        float d[8];
        bool blank[8];
        for (uint32 i = 0; i < 8; ++i) {
            d[i] = referenceDeficits[(a + kRowPhases + kOffsets[i]) % kRowPhases][j];
            blank[i] = !(1.0f + d[i] > 0.0f);
            compensated[j] |= d[i] != 0.0f;
        }
        for (uint32 i = 0; i < 8; ++i) {
            const uint32 k = blank[i] && !blank[7 - i] ? 7 - i : i;
            source[j][i] = k;
            scale[j][i] = blank[k] ? 1.0f : 1.0f / (1.0f + d[k]);
        }
    }

    for (uint64 r64 = first; r64 + kNeighbourReach < height; r64 += step) {
        const uint32 r = (uint32)r64;
        const uint16* rows[8];
        for (uint32 i = 0; i < 8; ++i) rows[i] = view.Row((int32)r + kOffsets[i]);
        const uint16* centre = view.Row(r);
        for (uint32 j = 0; j < 2; ++j) {
            const uint16* nb[8];
            for (uint32 i = 0; i < 8; ++i) nb[i] = rows[source[j][i]];
            if (compensated[j]) collectColumns<true>(nb, centre, j, width, scale[j], black, clip, columns);
            else collectColumns<false>(nb, centre, j, width, scale[j], black, clip, columns);
            if (!columns.empty() && columns.size() >= width / 8) rowResults[j].push_back(rowDeficit(columns));
        }
    }
}

void countByRowParity(FlagSet flags, uint32 (&count)[2])
{
    count[0] = count[1] = 0;
    for (uint32 p = 0; p < kRowPhases; ++p)
        if (isFlagged(flags, p)) ++count[p & 1];
}

bool withinPlausibleCount(FlagSet flags)
{
    uint32 count[2];
    countByRowParity(flags, count);
    return count[0] <= kMaxFlaggedPerParity && count[1] <= kMaxFlaggedPerParity;
}

float medianOrZero(std::vector<float> v) { return v.empty() ? 0.0f : medianOf(v); }

float standardError(double sigma, size_t rows)
{
    return rows ? (float)(kMedianEfficiency * sigma / std::sqrt((double)rows)) : 0.0f;
}

bool clearOfNoise(float deviation, float error, float errors)
{
    return deviation < kFlagThreshold && deviation < -errors * error;
}

} // namespace

void measurePhases(const ZaffrelCtx& ctx, const PlaneView<const uint16>& view, float black, float clip,
                   const PhaseTable& referenceDeficits, PhaseMeasurement& measurement)
{
    std::vector<float> rows[kRowPhases][2];
    parallelize(ctx, "pdafDetect", kRowPhases, [&](uint32 begin, uint32 end) {
        std::vector<Column> columns;
        columns.reserve((uint32)view.Width() / 2);
        for (uint32 a = begin; a < end; ++a)
            measureOnePhase(view, a, referenceDeficits, black, clip, columns, rows[a]);
    });

    for (uint32 p = 0; p < kRowPhases; ++p)
        for (uint32 j = 0; j < 2; ++j) measurement.deficit[p][j] = medianOrZero(rows[p][j]);

    std::vector<float> spread;
    for (uint32 parity = 0; parity < 2; ++parity) {
        for (uint32 j = 0; j < 2; ++j) {
            spread.clear();
            for (uint32 p = parity; p < kRowPhases; p += 2)
                for (float v : rows[p][j]) spread.push_back(std::abs(v - measurement.deficit[p][j]));
            const double sigma = spread.empty() ? 0.0 : kMadToSigma * medianOf(spread);
            for (uint32 p = parity; p < kRowPhases; p += 2) measurement.error[p][j] = standardError(sigma, rows[p][j].size());
            for (uint32 l = parity; l < kRepeat; l += 2) {
                std::vector<float> both = rows[l][j];
                both.insert(both.end(), rows[l + kRepeat][j].begin(), rows[l + kRepeat][j].end());
                measurement.pairError[l][j] = standardError(sigma, both.size());
                measurement.pairDeficit[l][j] = medianOrZero(std::move(both));
            }
        }
    }
}

void measurePhases(const ZaffrelCtx& ctx, const PlaneView<const uint16>& view, float black, float clip,
                   PhaseMeasurement& measurement)
{
    static const PhaseTable asTheyAre = {};
    measurePhases(ctx, view, black, clip, asTheyAre, measurement);
}

void measurePhases(const ZaffrelCtx& ctx, const PlaneView<const uint16>& view, float black, float clip, PhaseTable& table)
{
    PhaseMeasurement m;
    measurePhases(ctx, view, black, clip, m);
    std::memcpy(table, m.deficit, sizeof(PhaseTable));
}

namespace {

// The median deficit of a group's phases that are not banded, which the others are measured
// from.
float groupCentre(std::vector<float>& members) { return members.empty() ? 0.0f : medianOf(members); }

} // namespace

BandedPhases findBandedPhases(const PhaseMeasurement& m, FlagSet banded)
{
    FlagSet flagged[2] = {0, 0};
    std::vector<float> members;
    for (uint32 parity = 0; parity < 2; ++parity) {
        for (uint32 j = 0; j < 2; ++j) {
            members.clear();
            for (uint32 p = parity; p < kRowPhases; p += 2)
                if (!isFlagged(banded, p)) members.push_back(m.deficit[p][j]);
            const float centre = groupCentre(members);
            auto below = [&](uint32 p, float errors) {
                return clearOfNoise(m.deficit[p][j] - centre, m.error[p][j], errors);
            };
            FlagSet alone = 0;
            for (uint32 p = parity; p < kRowPhases; p += 2)
                if (below(p, kClearOfNoise)) alone |= FlagSet(1) << p;
            flagged[j] |= alone;

            members.clear();
            for (uint32 l = parity; l < kRepeat; l += 2)
                if (!isFlagged(banded, l) && !isFlagged(banded, l + kRepeat))
                    members.push_back(m.pairDeficit[l][j]);
            const float pairCentre = groupCentre(members);
            for (uint32 l = parity; l < kRepeat; l += 2) {
                const uint32 r = l + kRepeat;
                const FlagSet both = (FlagSet(1) << l) | (FlagSet(1) << r);
                const float pairDeviation = m.pairDeficit[l][j] - pairCentre;
                const float pairError = m.pairError[l][j];
                // A phase banded on its own pulls the pair below by itself: its repeat must then
                // show banding of its own.
                const float each = (alone & both) ? kClearOfNoise / 2 : kClearOfNoise / 4;
                if (clearOfNoise(pairDeviation, pairError, kClearOfNoise) && below(l, each) && below(r, each))
                    flagged[j] |= both;
            }
        }
    }
    BandedPhases found;
    found.any = flagged[0] | flagged[1];
    found.byParity[0] = flagged[0];
    found.byParity[1] = flagged[1];
    return found;
}

FlagSet flagPhases(const PhaseMeasurement& m) { return findBandedPhases(m, 0).any; }

Detection detectBanding(const ZaffrelCtx& ctx, const PlaneView<const uint16>& view, float black, float clip)
{
    Detection d;
    measurePhases(ctx, view, black, clip, d.measurement);
    std::memcpy(d.plainDeficit, d.measurement.deficit, sizeof(PhaseTable));
    d.banded = findBandedPhases(d.measurement, 0);
    for (uint32 k = 1; k < kDetectionMeasurements && d.banded.any; ++k) {
        // Such a pattern is refused as it is.
        if (!withinPlausibleCount(d.banded.any)) break;
        PhaseTable referenceDeficits = {};
        for (uint32 p = 0; p < kRowPhases; ++p)
            for (uint32 j = 0; j < 2; ++j)
                if (isFlagged(d.banded.byParity[j], p)) referenceDeficits[p][j] = d.measurement.deficit[p][j];
        PhaseMeasurement next;
        measurePhases(ctx, view, black, clip, referenceDeficits, next);
        const BandedPhases found = findBandedPhases(next, d.banded.any);
        const bool settled = found.any == d.banded.any && found.byParity[0] == d.banded.byParity[0] &&
                             found.byParity[1] == d.banded.byParity[1];
        d.measurement = next;
        d.banded = found;

        if (settled) break;
    }
    return d;
}

// Without errors the noise rules let everything through that the 0.001 rule does, and a pair
// adds nothing its two phases do not already flag on their own.
FlagSet flagPhases(const PhaseTable& table)
{
    PhaseMeasurement m;
    std::memcpy(m.deficit, table, sizeof(PhaseTable));
    return flagPhases(m);
}

bool isCrediblePattern(const char* name, FlagSet flags)
{
    uint32 flagged[2] = {0, 0};
    countByRowParity(flags, flagged);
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

namespace {

// Errors of 0 (a table without them) leave the fixed tolerance alone.
uint32 choosePeriodWithin(const PhaseTable& table, const PhaseTable& error, FlagSet flags)
{
    auto tolerance = [&](std::initializer_list<uint32> phases, uint32 j) {
        float worst = 0.0f;
        bool banded = false;
        for (uint32 p : phases) {
            worst = std::max(worst, error[p][j]);
            banded |= isFlagged(flags, p);
        }
        // The clean phases are many and their deficits noise: among two dozen of them one pair
        // lies three errors apart on many a frame, which says nothing of the banding's period.
        const float errors = banded ? kRepeatsAgree : kClearOfNoise;
        return std::max(kRepeatTolerance, errors * std::sqrt(2.0f) * worst);
    };
    bool period12 = true;
    for (uint32 p = 0; p < kRowPhases && period12; ++p)
        if (isFlagged(flags, p) != isFlagged(flags, p % 12)) period12 = false;
    for (uint32 l = 0; l < 12 && period12; ++l) {
        for (uint32 j = 0; j < 2; ++j) {
            const float v[4] = {table[l][j], table[l + 12][j], table[l + 24][j], table[l + 36][j]};
            const auto [lo, hi] = std::minmax_element(v, v + 4);
            if (*hi - *lo > tolerance({l, l + 12, l + 24, l + 36}, j)) period12 = false;
        }
    }
    if (period12) return 12;

    bool period24 = true;
    for (uint32 p = 24; p < kRowPhases && period24; ++p)
        if (isFlagged(flags, p) != isFlagged(flags, p - 24)) period24 = false;
    for (uint32 l = 0; l < 24 && period24; ++l)
        for (uint32 j = 0; j < 2; ++j)
            if (std::abs(table[l][j] - table[l + 24][j]) > tolerance({l, l + 24}, j)) period24 = false;
    return period24 ? 24 : 48;
}

} // namespace

uint32 choosePeriod(const PhaseTable& table, FlagSet flags)
{
    static const PhaseTable noErrors = {};
    return choosePeriodWithin(table, noErrors, flags);
}

uint32 choosePeriod(const PhaseMeasurement& measurement, FlagSet flags)
{
    return choosePeriodWithin(measurement.deficit, measurement.error, flags);
}

} // namespace pdaf
