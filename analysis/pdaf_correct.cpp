#include "analysis/pdaf_correct.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "analysis/pdaf_median.h"
#include "app/parallelize.h"

namespace pdaf {

namespace {

constexpr int32 kReach = 24;
constexpr float kMinSignal = 500.0f;
// The smoothness tests look at the clean rows through running means of this many same-colour
// samples on either side along the row: the scene's edges mostly run along the rows, the noise
// that would hide them does not.
constexpr uint32 kSmoothHalfWidth = 8;
// The outer clean rows may differ by this share of the signal: a gentle slope, which the
// straight line through the clean rows follows, but not an edge between them.
constexpr float kMaxSlope = 0.1f;
// The running means of the four clean rows lie on a straight line within kBendSigmas standard
// deviations of their noise, but never further from it than kMaxBend of the signal, and never
// closer than kMinBend is asked for. A bend there (the shoulder of a patch, a bright blob) bends
// the scene at the banded row too, away from the line its baseline is read from, by about twice
// as much.
constexpr float kMaxBend = 0.03f;
constexpr float kMinBend = 0.002f;
constexpr float kBendSigmas = 2.0f;
// Sigma of a normal distribution over its median absolute deviation.
constexpr float kMadToSigma = 1.4826f;

bool inRepairSet(FlagSet repairSet, uint32 period, int64 phase)
{
    const int64 p = ((phase % period) + period) % period;
    return isFlagged(repairSet, (uint32)p);
}

uint16 roundToSample(float v)
{
    const float r = v > 0.0f ? v + 0.5f : v - 0.5f;
    if (!(r > 0.0f)) return 0; // also NaN
    if (r >= 65535.0f) return 65535;
    return (uint16)(int32)r;
}

// The four clean rows around a row of the phase (offsets ascending), and the least-squares line
// through them: its weights at the phase row (offset 0), and what the residuals need.
struct CleanLine {
    int32 offsets[4];
    float weights[4];
    float deviation[4]; // offset - mean offset
    float slope[4];     // the line's slope is the sum of slope[i] times row i's value
};

CleanLine cleanLine(const BaselineRows& at)
{
    CleanLine line{{at.above[1], at.above[0], at.below[0], at.below[1]}, {}, {}, {}};
    double mean = 0.0, squares = 0.0;
    for (int32 x : line.offsets) mean += x / 4.0;
    for (int32 x : line.offsets) squares += (x - mean) * (x - mean);
    for (uint32 i = 0; i < 4; ++i) {
        line.weights[i] = (float)(0.25 + (line.offsets[i] - mean) * (0.0 - mean) / squares);
        line.deviation[i] = (float)(line.offsets[i] - mean);
        line.slope[i] = (float)((line.offsets[i] - mean) / squares);
    }
    return line;
}

// Per slice of the estimation job.
struct Scratch {
    std::vector<double> prefix;
    std::vector<float> means[4];
    std::vector<float> differences;
};

// Entry t: the mean of the row's samples of one column parity at same-colour positions
// t - kSmoothHalfWidth .. t + kSmoothHalfWidth, limited to the row (position t is column
// parity + 2t).
void runningMeans(const uint16* row, uint32 parity, uint32 count, std::vector<double>& prefix, std::vector<float>& out)
{
    prefix.assign(count + 1, 0.0);
    for (uint32 t = 0; t < count; ++t) prefix[t + 1] = prefix[t] + row[parity + 2 * t];
    out.resize(count);
    for (uint32 t = 0; t < count; ++t) {
        const uint32 lo = t > kSmoothHalfWidth ? t - kSmoothHalfWidth : 0;
        const uint32 hi = std::min(count, t + kSmoothHalfWidth + 1);
        out[t] = (float)((prefix[hi] - prefix[lo]) / (hi - lo));
    }
}

// The noise of one sample of the outer clean rows at positions [first, end) of one parity, from
// the second differences of neighbouring same-colour samples along them, which a slope of the
// scene (the flank of a blob) does not reach.
float sampleNoise(const uint16* farAbove, const uint16* farBelow, uint32 parity, uint32 first, uint32 end,
                  std::vector<float>& scratch)
{
    scratch.clear();
    for (const uint16* row : {farAbove, farBelow})
        for (uint32 t = first; t + 2 < end; ++t) {
            const uint16* x = row + parity + 2 * t;
            scratch.push_back(std::abs((float)x[0] - 2.0f * (float)x[2] + (float)x[4]));
        }
    return scratch.empty() ? 0.0f : kMadToSigma * medianOf(scratch) / std::sqrt(6.0f);
}

// The smooth samples of one column parity of a phase row (own), block by block into out[b]. A
// sample is smooth when, around it, the outer clean rows differ by no more than a gentle slope
// and the four clean rows lie on a straight line: no edge or bend of the scene between them, so
// that the line through them, read at the phase row, is the scene there. Both tests look at
// running means along the clean rows, so that noise neither hides an edge nor rejects a smooth
// sample on a dim frame.
void smoothSamples(const uint16* own, const uint16* const clean[4], const CleanLine& line, uint32 parity, uint32 width,
                   uint32 blockCount, const RepairPlan& plan, Scratch& scratch, std::vector<GainSample>* out)
{
    const uint32 count = (width - parity + 1) / 2;
    for (uint32 i = 0; i < 4; ++i) runningMeans(clean[i], parity, count, scratch.prefix, scratch.means[i]);
    const float window = (float)(2 * kSmoothHalfWidth + 1);
    for (uint32 b = 0; b < blockCount; ++b) {
        const uint32 first = b * (kBlockWidth / 2);
        const uint32 end = b + 1 == blockCount ? count : (b + 1) * (kBlockWidth / 2);
        const float meanNoise =
            sampleNoise(clean[0], clean[3], parity, first, end, scratch.differences) / std::sqrt(window);
        for (uint32 t = first; t < end; ++t) {
            const uint32 c = parity + 2 * t;
            float raw[4], smooth[4];
            float brightest = own[c];
            for (uint32 i = 0; i < 4; ++i) {
                raw[i] = clean[i][c];
                smooth[i] = scratch.means[i][t];
                brightest = std::max(brightest, raw[i]);
            }
            if (brightest > plan.clip) continue;
            const float level = 0.5f * (smooth[0] + smooth[3]) - plan.black;
            if (!(level >= kMinSignal)) continue;
            if (std::abs(smooth[0] - smooth[3]) > kMaxSlope * level) continue;
            float mean = 0.0f, slope = 0.0f;
            for (uint32 i = 0; i < 4; ++i) {
                mean += 0.25f * smooth[i];
                slope += line.slope[i] * smooth[i];
            }
            const float allowed =
                std::min(kMaxBend * level, std::max(kBendSigmas * meanNoise, kMinBend * level));
            float bend = 0.0f;
            for (uint32 i = 0; i < 4; ++i) bend = std::max(bend, std::abs(smooth[i] - mean - slope * line.deviation[i]));
            if (bend > allowed) continue;
            float baseline = 0.0f;
            for (uint32 i = 0; i < 4; ++i) baseline += line.weights[i] * raw[i];
            if (!(baseline - plan.black > 0.0f)) continue;
            out[b].push_back({(float)((int32)own[c] - (int32)plan.blackLevel), baseline - plan.black});
        }
    }
}

} // namespace

bool baselineRows(uint32 phase, uint32 period, FlagSet repairSet, BaselineRows& rows)
{
    uint32 above = 0, below = 0;
    for (int32 w = 2; w <= kReach && (above < 2 || below < 2); w += 2) {
        if (above < 2 && !inRepairSet(repairSet, period, (int64)phase - w)) rows.above[above++] = -w;
        if (below < 2 && !inRepairSet(repairSet, period, (int64)phase + w)) rows.below[below++] = w;
    }
    return above == 2 && below == 2;
}

void correctPhase(const ZaffrelCtx& ctx, const PlaneView<uint16>& view, uint32 phase, const RepairPlan& plan)
{
    const uint32 height = (uint32)view.Height(), width = (uint32)view.Width();
    BaselineRows at;
    if (!baselineRows(phase, plan.period, plan.repairSet, at)) {
        std::printf("*** IR PDAF: no clean baseline rows for phase %u; skipped\n", phase);
        return;
    }
    const CleanLine line = cleanLine(at);

    std::vector<uint32> rows, usable;
    for (uint64 r = phase; r < height; r += plan.period) {
        rows.push_back((uint32)r);
        if ((int64)r + line.offsets[0] >= 0 && (int64)r + line.offsets[3] < (int64)height) usable.push_back((uint32)r);
    }
    if (usable.empty()) return;

    // The banding is a property of the sensor's rows, the same in every row of the phase, while
    // a row's own samples are too few on a dim frame: the gain of a block pools the smooth
    // samples of all rows of the phase.
    const uint32 blockCount = std::max<uint32>(1, width / kBlockWidth);
    const size_t cells = (size_t)2 * blockCount;
    std::vector<std::vector<GainSample>> perRow(usable.size() * cells);
    parallelize(ctx, "pdafEstimate", (uint32)usable.size(), [&](uint32 begin, uint32 end) {
        Scratch scratch;
        scratch.differences.reserve(kBlockWidth);
        for (uint32 i = begin; i < end; ++i) {
            const uint32 R = usable[i];
            const uint16* clean[4];
            for (uint32 k = 0; k < 4; ++k) clean[k] = view.Row((int32)((int64)R + line.offsets[k]));
            for (uint32 j = 0; j < 2; ++j)
                smoothSamples(view.Row((int32)R), clean, line, j, width, blockCount, plan, scratch,
                              &perRow[i * cells + j * blockCount]);
        }
    });

    std::vector<BlockGain> measured(cells);
    std::vector<GainSample> pooled;
    for (size_t cell = 0; cell < cells; ++cell) {
        pooled.clear();
        for (size_t i = 0; i < usable.size(); ++i)
            pooled.insert(pooled.end(), perRow[i * cells + cell].begin(), perRow[i * cells + cell].end());
        measured[cell] = blockGain(pooled);
    }

    // A column parity the detection did not flag is repaired only where its own gains show the
    // banding: the pixels may leave one parity as it is, and a gain measured there would change
    // clean samples by its noise.
    bool banded[2];
    for (uint32 j = 0; j < 2; ++j)
        banded[j] = isFlagged(plan.bandedParity[j], phase) ||
                    showsBanding(measured.data() + (size_t)j * blockCount, blockCount);
    if (banded[0] != banded[1])
        std::printf("IR PDAF: rows %u mod %u: %s columns only (the %s ones show no banding)\n", phase, plan.period,
                    banded[0] ? "even" : "odd", banded[0] ? "odd" : "even");
    uint32 uncorrected = 0, bandedCells = 0;
    for (size_t cell = 0; cell < cells; ++cell) {
        if (!banded[cell / blockCount]) {
            measured[cell] = BlockGain{};
            continue;
        }
        ++bandedCells;
        uncorrected += !measured[cell].measured;
    }
    if (uncorrected)
        std::printf("IR PDAF: rows %u mod %u: %u of %u blocks left as they are (too few smooth, bright samples to measure)\n",
                    phase, plan.period, uncorrected, bandedCells);
    for (uint32 j = 0; j < 2; ++j) poolAlongRow(measured.data() + (size_t)j * blockCount, blockCount);

    const std::vector<uint16>& valueMap = *plan.valueMap;
    parallelize(ctx, "pdafApply", (uint32)rows.size(), [&](uint32 begin, uint32 end) {
        for (uint32 k = begin; k < end; ++k) {
            uint16* px = view.Row((int32)rows[k]);
            for (uint32 c = 0; c < width; ++c) {
                const float s = (float)px[c];
                if (s >= plan.clip) continue;
                const float gain = gainAtColumn(measured.data() + (size_t)blockCount * (c & 1), blockCount, c);
                if (gain == 1.0f) continue;
                px[c] = valueMap[roundToSample((s - plan.black) / gain + plan.black)];
            }
        }
    });
}

} // namespace pdaf
