/*
 * Reduces block ratio samples to one exposure factor. weightedMedian walks the sorted samples'
 * cumulative weight and interpolates between neighbouring ratios. robustExposureRatio repeats that
 * median while rejecting blocks whose deviation exceeds robustK times the median absolute
 * deviation. It stops on convergence, on the last round, on a near-zero spread, or when under a
 * quarter of the samples remain. With robustRounds at 0 or less no round runs and 0 is returned.
 */
#include "analysis/exposure_ratio.h"

#include <algorithm>
#include <cmath>

#include "app/ZaffrelCtx.h"
#include "app/run_context.h"
#include "io/debug_hook.h"
#include "sdk/host/host.h"

namespace exposure {

void sortRatioSamples(std::vector<RatioSample>& samples) { std::sort(samples.begin(), samples.end()); }

float weightedMedian(const std::vector<RatioSample>& sorted)
{
    double total = 0.0;
    for (const RatioSample& s : sorted) total += (double)s.second;
    const double half = 0.5 * total;

    double before = 0.0;
    // Example: ratios 1.0 (weight 1) and 2.0 (weight 3) give half 2; at j 1, upTo 4 > 2, so f = (2
    // - 1) / 3 and the result is 1.333.
    for (size_t j = 0; j < sorted.size(); ++j) {
        const double upTo = before + (double)sorted[j].second;
        if (upTo > half) {
            // The first sample already holds more than half the weight, and there is no earlier
            // ratio to interpolate from.
            if (j == 0) return sorted[0].first;
            float f;
            const float den = (float)upTo - (float)before;
            if (den > 0.0f) {
                f = ((float)half - (float)before) / den;
            } else {
                // The sample's weight is below one float step of the running total, so the single
                // precision fraction would be 0/0; the exact one is well defined since weight > 0.
                f = (float)((half - before) / (double)sorted[j].second);
            }
            f = std::max(0.0f, std::min(1.0f, f));
            const float a = sorted[j - 1].first;
            const float b = sorted[j].first;
            return a + (b - a) * f;
        }
        before = upTo;
    }
    // Reached only when no running total exceeds half, as when all weights are 0.
    return sorted.back().first;
}

float robustExposureRatio(const ZaffrelCtx& ctx, const std::vector<RatioSample>& samples, const char* name)
{
    if (samples.empty()) return 0.0f;
    const size_t total = samples.size();
    std::vector<bool> inlier(total, true);
    float result = 0.0f;
    float previous = 0.0f;
    std::vector<RatioSample> current;
    std::vector<float> deviations;

    for (int32 k = 0; k < ctx.robustRounds; ++k) {
        current.clear();
        for (size_t i = 0; i < total; ++i)
            if (inlier[i]) current.push_back(samples[i]);
        if (current.empty()) break;
        sortRatioSamples(current);
        const float t = weightedMedian(current);
        // Convergence is tested only from the second round. The final round returns its median
        // without rejecting further.
        if (k == ctx.robustRounds - 1 || (k > 0 && std::fabs(t - previous) < 0.001f)) {
            result = t;
            break;
        }
        previous = t;

        deviations.clear();
        for (const RatioSample& s : current) deviations.push_back(std::fabs(s.first - t));
        // For an even count nth_element places the upper of the two middle deviations here.
        auto mid = deviations.begin() + (std::ptrdiff_t)(deviations.size() / 2);
        std::nth_element(deviations.begin(), mid, deviations.end());
        const float mad = *mid;
        result = t;
        // A spread this small means at least half the samples sit on the median, and a threshold
        // from it would reject nearly everything else.
        if (mad < 1e-6f) break;

        const float threshold = ctx.robustK * mad;
        size_t remaining = 0;
        // Rejection is cumulative: samples dropped earlier stay out, and deviations are measured
        // from this round's median.
        for (size_t i = 0; i < total; ++i) {
            if (!inlier[i]) continue;
            if (std::fabs(samples[i].first - t) <= threshold) ++remaining;
            else inlier[i] = false;
        }
        // The result stays at this round's median, taken before the cut, though the inlier flags
        // already show the cut.
        if (remaining < total / 4) break;
    }

    if (isMaskSelected(ctx, "exp-inlier-mask")) {
        // Lays the flags out near-square: 10 samples give 3 columns and 4 rows, and the two cells
        // past the end stay 0.
        const uint32 cols = std::max<uint32>(1, (uint32)std::sqrt((double)total));
        const uint32 rows = (uint32)((total + cols - 1) / cols);
        AutoPtr<dng_image> mask(hostOf(ctx).Make_dng_image(dng_rect(rows, cols), 1, ttFloat));
        dng_pixel_buffer& buf = mask->Buffer();
        for (uint32 r = 0; r < rows; ++r)
            for (uint32 c = 0; c < cols; ++c) {
                const size_t i = (size_t)r * cols + c;
                *buf.DirtyPixel_real32((int32)r, (int32)c) = i < total && inlier[i] ? 1.0f : 0.0f;
            }
        saveMask(ctx, name, "exp-inlier-mask", *mask);
    }
    return result;
}

} // namespace exposure
