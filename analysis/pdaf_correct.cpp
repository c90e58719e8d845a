#include "analysis/pdaf_correct.h"

#include <algorithm>
#include <cstdio>

#include "analysis/pdaf_median.h"
#include "app/parallelize.h"

namespace pdaf {

namespace {

constexpr int32 kFirstReach = 8;
constexpr int32 kLastReach = 24;
constexpr size_t kEnoughOffsets = 3;
constexpr float kMinSignal = 500.0f;
constexpr size_t kMinGainSamples = 40;
constexpr float kMinGain = 0.95f;
constexpr float kMaxGain = 1.05f;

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

} // namespace

std::vector<int32> baselineOffsets(uint32 phase, uint32 period, FlagSet repairSet)
{
    std::vector<int32> offsets;
    for (int32 reach = kFirstReach;; reach += 2) {
        offsets.clear();
        for (int32 w = -reach; w <= reach; w += 2)
            if (w != 0 && !inRepairSet(repairSet, period, (int64)phase + w)) offsets.push_back(w);
        if (offsets.size() >= kEnoughOffsets || reach >= kLastReach) return offsets;
    }
}

std::vector<float> baselineWeights(const std::vector<int32>& offsets)
{
    const double n = (double)offsets.size();
    double s = 0.0, q = 0.0;
    for (int32 w : offsets) {
        s += w;
        q += (double)w * w;
    }
    std::vector<float> weights;
    weights.reserve(offsets.size());
    for (int32 w : offsets) weights.push_back((float)((q - w * s) / (n * q - s * s)));
    return weights;
}

void smoothGains(std::vector<float>& x)
{
    const size_t n = x.size();
    if (n == 0) return;
    size_t previous = n; // index of the last gain seen, n when none yet
    for (size_t i = 0; i < n; ++i) {
        if (x[i] == 0.0f) continue;
        if (previous == n) {
            for (size_t k = 0; k < i; ++k) x[k] = x[i];
        } else {
            const float x1 = x[previous];
            const float x2 = x[i];
            const float span = (float)(i - previous);
            for (size_t k = previous + 1; k < i; ++k) x[k] = x1 + (x2 - x1) * ((float)(k - previous) / span);
        }
        previous = i;
    }
    if (previous == n) {
        std::fill(x.begin(), x.end(), 1.0f);
    } else {
        for (size_t k = previous + 1; k < n; ++k) x[k] = x[previous];
    }

    const std::vector<float> filled = x;
    const int64 last = (int64)n - 1;
    for (int64 i = 0; i <= last; ++i) {
        float sum = 0.0f;
        for (int64 d = -2; d <= 2; ++d) sum += filled[(size_t)std::clamp<int64>(i + d, 0, last)];
        x[(size_t)i] = std::clamp(sum / 5.0f, kMinGain, kMaxGain);
    }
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
    const std::vector<int32> offsets = baselineOffsets(phase, plan.period, plan.repairSet);
    if (offsets.size() < 2) {
        std::printf("*** IR PDAF: no clean baseline rows for phase %u; skipped\n", phase);
        return;
    }
    const std::vector<float> weights = baselineWeights(offsets);
    const int64 wMin = offsets.front();
    const int64 wMax = offsets.back();

    std::vector<uint32> rows;
    for (uint64 r = phase; r < height; r += plan.period) rows.push_back((uint32)r);
    uint32 firstUsable = 0;
    uint32 usable = 0;
    for (uint32 k = 0; k < rows.size(); ++k) {
        const int64 r = rows[k];
        if (r + wMin < 0) firstUsable = k + 1;
        else if (r + wMax < (int64)height) usable = k - firstUsable + 1;
    }
    if (usable == 0) return;

    const uint32 blockCount = std::max<uint32>(1, width / kBlockWidth);
    std::vector<float> gains((size_t)usable * 2 * blockCount, 0.0f);
    const float black = plan.black;
    const float clip = plan.clip;

    parallelize(ctx, "pdafEstimate", usable, [&](uint32 begin, uint32 end) {
        std::vector<float> baseline(width);
        std::vector<float> samples;
        samples.reserve(kBlockWidth / 2);
        for (uint32 i = begin; i < end; ++i) {
            const uint32 R = rows[firstUsable + i];
            std::fill(baseline.begin(), baseline.end(), 0.0f);
            for (size_t k = 0; k < offsets.size(); ++k) {
                const uint16* src = view.Row((uint32)((int64)R + offsets[k]));
                const float w = weights[k];
                for (uint32 c = 0; c < width; ++c) baseline[c] += w * (float)src[c];
            }
            const uint16* own = view.Row(R);
            for (uint32 j = 0; j < 2; ++j) {
                for (uint32 b = 0; b < blockCount; ++b) {
                    const uint32 blockEnd = b + 1 == blockCount ? width : (b + 1) * kBlockWidth;
                    samples.clear();
                    for (uint32 c = b * kBlockWidth + j; c < blockEnd; c += 2) {
                        const float base = baseline[c];
                        const float s = (float)own[c];
                        if (base - black < kMinSignal || base > clip || s > clip) continue;
                        samples.push_back((float)((int32)own[c] - (int32)plan.blackLevel) / (base - black));
                    }
                    if (samples.size() < kMinGainSamples) continue;
                    const float g = medianOf(samples);
                    if (g >= kMinGain && g <= kMaxGain) gains[(size_t)blockCount * (2 * i + j) + b] = g;
                }
            }
        }
    });

    std::vector<float> sequence(usable);
    for (uint32 j = 0; j < 2; ++j) {
        for (uint32 b = 0; b < blockCount; ++b) {
            for (uint32 i = 0; i < usable; ++i) sequence[i] = gains[(size_t)blockCount * (2 * i + j) + b];
            smoothGains(sequence);
            for (uint32 i = 0; i < usable; ++i) gains[(size_t)blockCount * (2 * i + j) + b] = sequence[i];
        }
    }

    const std::vector<uint16>& valueMap = *plan.valueMap;
    parallelize(ctx, "pdafApply", (uint32)rows.size(), [&](uint32 begin, uint32 end) {
        for (uint32 k = begin; k < end; ++k) {
            const int64 i = std::clamp<int64>((int64)k - firstUsable, 0, (int64)usable - 1);
            const float* rowGains = &gains[(size_t)blockCount * 2 * (size_t)i];
            uint16* px = view.Row(rows[k]);
            for (uint32 c = 0; c < width; ++c) {
                const float s = (float)px[c];
                if (s >= clip) continue;
                const float gain = gainAtColumn(rowGains + (size_t)blockCount * (c & 1), blockCount, c);
                px[c] = valueMap[roundToSample((s - black) / gain + black)];
            }
        }
    });
}

} // namespace pdaf
