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
constexpr size_t kMinGainSamples = 40;
constexpr float kMinGain = 0.95f;
constexpr float kMaxGain = 1.05f;
// A gain known no better than this would move a block by about as much as the banding it is
// meant to remove.
constexpr double kMaxGainError = 0.002;
// Left out at either end of the differences from the median ratio: what the smoothness test
// let through of edges and texture.
constexpr float kTrimmedShare = 0.1f;
// Clean rows agree when they differ by no more than this many standard deviations of the
// difference of two samples.
constexpr float kSmoothWithin = 2.0f;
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

// The spread of the difference of two samples of one colour in the block's outer clean rows,
// from neighbours along those rows: noise and texture, but not the edges that run along the rows.
float pairSpread(const uint16* above, const uint16* below, uint32 first, uint32 end, std::vector<float>& scratch)
{
    scratch.clear();
    for (const uint16* row : {above, below})
        for (uint32 c = first; c + 2 < end; c += 2) scratch.push_back(std::abs((float)row[c + 2] - (float)row[c]));
    return scratch.empty() ? 0.0f : kMadToSigma * medianOf(scratch);
}

// The block's vertical gradient per row: the median of the slopes between each side's two clean
// rows, which an edge between the sides does not reach.
float blockSlope(const uint16* const clean[4], const int32 offsets[4], uint32 first, uint32 end,
                 std::vector<float>& scratch)
{
    scratch.clear();
    const float above = (float)(offsets[1] - offsets[0]), below = (float)(offsets[3] - offsets[2]);
    for (uint32 c = first; c < end; c += 2) {
        scratch.push_back(((float)clean[1][c] - (float)clean[0][c]) / above);
        scratch.push_back(((float)clean[3][c] - (float)clean[2][c]) / below);
    }
    return medianOf(scratch);
}

// The smooth samples of one block and column parity of a phase row (own). A column is smooth
// when its outer clean rows, above and below, differ by no more than the block's gradient and
// the noise explain: no edge of the scene lies between them, and the straight line through the
// nearest clean rows is the scene at the phase row. The test leaves the nearest rows out, so
// that choosing the columns does not choose their noise and bias the baseline.
void smoothSamples(const uint16* own, const uint16* const clean[4], const int32 offsets[4], uint32 first, uint32 end,
                   const RepairPlan& plan, std::vector<float>& scratch, std::vector<GainSample>& out)
{
    const float tolerance = kSmoothWithin * pairSpread(clean[0], clean[3], first, end, scratch);
    const float expected = blockSlope(clean, offsets, first, end, scratch) * (float)(offsets[0] - offsets[3]);
    const float a = (float)-offsets[1], b = (float)offsets[2];
    const float wAbove = b / (a + b), wBelow = a / (a + b);
    for (uint32 c = first; c < end; c += 2) {
        const float farAbove = clean[0][c], above = clean[1][c], below = clean[2][c], farBelow = clean[3][c];
        const float s = own[c];
        if (std::max({farAbove, above, below, farBelow, s}) > plan.clip) continue;
        if (std::abs(farAbove - farBelow - expected) > tolerance) continue;
        const float baseline = wAbove * above + wBelow * below;
        if (baseline - plan.black < kMinSignal) continue;
        out.push_back({(float)((int32)own[c] - (int32)plan.blackLevel), baseline - plan.black});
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

float blockGain(const std::vector<GainSample>& samples)
{
    const size_t n = samples.size();
    if (n < kMinGainSamples) return 1.0f;
    std::vector<float> v;
    v.reserve(n);
    for (const GainSample& s : samples) v.push_back(s.signal / s.baseline);
    const float median = medianOf(v);

    v.clear();
    for (const GainSample& s : samples) v.push_back(s.signal - median * s.baseline);
    std::vector<float> order = v;
    const size_t u = (size_t)(kTrimmedShare * (float)n);
    std::nth_element(order.begin(), order.begin() + (std::ptrdiff_t)u, order.end());
    const float lo = order[u];
    std::nth_element(order.begin(), order.begin() + (std::ptrdiff_t)(n - 1 - u), order.end());
    const float hi = order[n - 1 - u];

    double sb = 0.0, bb = 0.0;
    for (size_t i = 0; i < n; ++i) {
        if (v[i] < lo || v[i] > hi) continue;
        sb += (double)samples[i].signal * samples[i].baseline;
        bb += (double)samples[i].baseline * samples[i].baseline;
    }
    if (!(bb > 0.0)) return 1.0f;
    const double gain = sb / bb;
    double spread = 0.0;
    for (size_t i = 0; i < n; ++i) {
        if (v[i] < lo || v[i] > hi) continue;
        const double r = (samples[i].signal - gain * samples[i].baseline) * samples[i].baseline;
        spread += r * r;
    }
    if (std::sqrt(spread) / bb > kMaxGainError) return 1.0f;
    if (!(gain >= kMinGain && gain <= kMaxGain)) return 1.0f;
    return (float)gain;
}

float gainAtColumn(const float* gains, uint32 blockCount, uint32 c)
{
    const float h = ((float)c + 0.5f) / (float)kBlockWidth - 0.5f;
    if (h <= 0.0f) return gains[0];
    if (h >= (float)(blockCount - 1)) return gains[blockCount - 1];
    const uint32 b = (uint32)h;
    return gains[b] + (gains[b + 1] - gains[b]) * (h - (float)b);
}

void correctPhase(const ZaffrelCtx& ctx, const PlaneView<uint16>& view, uint32 phase, const RepairPlan& plan)
{
    const uint32 height = (uint32)view.Height(), width = (uint32)view.Width();
    BaselineRows at;
    if (!baselineRows(phase, plan.period, plan.repairSet, at)) {
        std::printf("*** IR PDAF: no clean baseline rows for phase %u; skipped\n", phase);
        return;
    }
    const int32 offsets[4] = {at.above[1], at.above[0], at.below[0], at.below[1]};

    std::vector<uint32> rows, usable;
    for (uint64 r = phase; r < height; r += plan.period) {
        rows.push_back((uint32)r);
        if ((int64)r + offsets[0] >= 0 && (int64)r + offsets[3] < (int64)height) usable.push_back((uint32)r);
    }
    if (usable.empty()) return;

    // The banding is a property of the sensor's rows, the same in every row of the phase, while
    // a row's own samples are too few on a dim frame: the gain of a block pools the smooth
    // samples of all rows of the phase.
    const uint32 blockCount = std::max<uint32>(1, width / kBlockWidth);
    const size_t cells = (size_t)2 * blockCount;
    std::vector<std::vector<GainSample>> perRow(usable.size() * cells);
    parallelize(ctx, "pdafEstimate", (uint32)usable.size(), [&](uint32 begin, uint32 end) {
        std::vector<float> scratch;
        scratch.reserve(2 * kBlockWidth);
        for (uint32 i = begin; i < end; ++i) {
            const uint32 R = usable[i];
            const uint16* clean[4];
            for (uint32 k = 0; k < 4; ++k) clean[k] = view.Row((int32)((int64)R + offsets[k]));
            for (uint32 j = 0; j < 2; ++j)
                for (uint32 b = 0; b < blockCount; ++b) {
                    const uint32 blockEnd = b + 1 == blockCount ? width : (b + 1) * kBlockWidth;
                    smoothSamples(view.Row((int32)R), clean, offsets, b * kBlockWidth + j, blockEnd, plan, scratch,
                                  perRow[i * cells + j * blockCount + b]);
                }
        }
    });

    std::vector<float> gains(cells, 1.0f);
    uint32 uncorrected = 0;
    std::vector<GainSample> pooled;
    for (size_t cell = 0; cell < cells; ++cell) {
        pooled.clear();
        for (size_t i = 0; i < usable.size(); ++i)
            pooled.insert(pooled.end(), perRow[i * cells + cell].begin(), perRow[i * cells + cell].end());
        gains[cell] = blockGain(pooled);
        uncorrected += gains[cell] == 1.0f;
    }
    if (uncorrected)
        std::printf("IR PDAF: rows %u mod %u: %u of %u blocks left as they are (too few smooth, bright samples to measure)\n",
                    phase, plan.period, uncorrected, (uint32)cells);

    const std::vector<uint16>& valueMap = *plan.valueMap;
    parallelize(ctx, "pdafApply", (uint32)rows.size(), [&](uint32 begin, uint32 end) {
        for (uint32 k = begin; k < end; ++k) {
            uint16* px = view.Row((int32)rows[k]);
            for (uint32 c = 0; c < width; ++c) {
                const float s = (float)px[c];
                if (s >= plan.clip) continue;
                const float gain = gainAtColumn(gains.data() + (size_t)blockCount * (c & 1), blockCount, c);
                if (gain == 1.0f) continue;
                px[c] = valueMap[roundToSample((s - plan.black) / gain + plan.black)];
            }
        }
    });
}

} // namespace pdaf
