#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "analysis/deghost_noise.h"
#include "sdk/image/plane_view.h"

namespace masking {

namespace {

// Pairs of neighbouring same-colour samples per block: 64 columns of a Bayer mosaic.
constexpr uint32 kPairs = 16;
// The rows read: a few hundred give thousands of blocks, at a small share of a frame's load.
constexpr int32 kRowsRead = 256;
// Signal levels, equal steps of the square root of the signal: most of a photograph lies in the
// lower part of the range, where the noise changes fastest.
constexpr uint32 kLevels = 48;
constexpr size_t kBlocksPerLevel = 24;
// A block is taken for flat when its pairs' sums, less their slope, scatter no more than
// kFlatRatio times as much as its pairs' differences: the two scatter alike where noise alone
// makes them (an F ratio of 14 and 15 degrees of freedom, below 3 for 97.9 % of flat blocks),
// and detail or an edge across the block moves the sums far more than the differences of
// neighbouring samples.
constexpr double kFlatRatio = 3.0;
// Detail finer than the pairs' spacing shows in the differences themselves: noise leaves those
// of pairs one, two or three apart uncorrelated (within about +-0.25 over 16 pairs), a pattern
// makes them follow each other. A block whose differences correlate by more than this is left
// out too; the test reads only the differences' pattern, not their size, so the flat blocks it
// drops take nothing from the measure.
constexpr double kMostCorrelation = 0.5;
// The quantile of the flat blocks' spreads taken at each level, that quantile of a flat block's
// spread over its noise variance (chi-square with kPairs - 1 degrees of freedom over their
// number, among the blocks the ratio keeps; by simulation), and the spread of that figure over
// blocks counted: its standard deviation, relative, is about kQuantileSpread / sqrt(blocks).
constexpr double kQuantile = 0.25;
constexpr double kFlatQuantile = 0.7503;
constexpr double kQuantileSpread = 0.58;
// Below this variance at white, in squared sample levels, the samples hold nothing but their
// rounding to 16 bits (a 14-bit file without noise shows about 1.6).
constexpr double kLeastVariance = 4.0;

// One flat block: its signal (0 at black, 1 at white) and the noise variance its pairs' spread
// gives, in squared sample levels.
struct Block {
    float x, variance;
};

struct Point {
    double x, variance, blocks;
};

// The noise variance of flat blocks at each level that has enough of them, in squared levels.
std::vector<Point> levelVariances(const std::vector<Block>& blocks)
{
    std::vector<std::vector<float>> variances(kLevels);
    std::vector<double> signal(kLevels, 0.0);
    for (const Block& b : blocks) {
        const uint32 level = std::min(kLevels - 1, (uint32)(std::sqrt(std::min(b.x, 1.0f)) * kLevels));
        variances[level].push_back(b.variance);
        signal[level] += b.x;
    }
    std::vector<Point> points;
    for (uint32 i = 0; i < kLevels; ++i) {
        std::vector<float>& v = variances[i];
        const size_t n = v.size();
        if (n < kBlocksPerLevel) continue;
        const size_t k = (size_t)(kQuantile * (double)(n - 1));
        std::nth_element(v.begin(), v.begin() + (std::ptrdiff_t)k, v.end());
        const double variance = (double)v[k] / kFlatQuantile;
        if (variance > 0.0) points.push_back({signal[i] / (double)n, variance, (double)n});
    }
    return points;
}

// Whether a block's differences (about their mean) follow each other at one, two or three pairs'
// distance: a pattern of any period finer than the pairs' spacing shows at one of them.
bool correlated(const double (&d)[kPairs], double mean)
{
    double c[kPairs], squares = 0.0, lags[3] = {0.0, 0.0, 0.0};
    for (uint32 j = 0; j < kPairs; ++j) {
        c[j] = d[j] - mean;
        squares += c[j] * c[j];
        for (uint32 k = 1; k <= 3 && k <= j; ++k) lags[k - 1] += c[j] * c[j - k];
    }
    const double most = kMostCorrelation * squares;
    return std::fabs(lags[0]) > most || std::fabs(lags[1]) > most || std::fabs(lags[2]) > most;
}

struct Line {
    double a = 0.0, b = 0.0;
    double at(double x) const { return a + b * x; }
};

// The median of the slopes between every two levels and the median intercept under it: a start
// that levels whose blocks all hold detail (foliage at one brightness) do not pull away.
Line medianLine(const std::vector<Point>& points)
{
    std::vector<double> slopes, intercepts;
    for (size_t i = 0; i < points.size(); ++i)
        for (size_t j = i + 1; j < points.size(); ++j) {
            const double dx = points[j].x - points[i].x;
            if (std::fabs(dx) > 1e-6) slopes.push_back((points[j].variance - points[i].variance) / dx);
        }
    Line l;
    if (slopes.empty()) return l;
    std::nth_element(slopes.begin(), slopes.begin() + (std::ptrdiff_t)(slopes.size() / 2), slopes.end());
    l.b = slopes[slopes.size() / 2];
    for (const Point& p : points) intercepts.push_back(p.variance - l.b * p.x);
    std::nth_element(intercepts.begin(), intercepts.begin() + (std::ptrdiff_t)(intercepts.size() / 2),
                     intercepts.end());
    l.a = intercepts[intercepts.size() / 2];
    return l;
}

// Whether a level's figure agrees with the line within what its block count lets it scatter.
bool agrees(const Point& p, const Line& l)
{
    const double model = l.at(p.x);
    if (!(model > 0.0)) return false;
    return std::fabs(p.variance / model - 1.0) <= 3.0 * kQuantileSpread / std::sqrt(p.blocks) + 0.05;
}

// variance = a + b x with a >= 0 and b >= 0, by least squares over the levels that agree with
// the line given, each weighted by the precision of its figure (its block count over its
// variance squared).
Line fitLine(const std::vector<Point>& points, const Line& start)
{
    double sw = 0, sx = 0, sxx = 0, sy = 0, sxy = 0;
    for (const Point& p : points) {
        if (!agrees(p, start)) continue;
        const double model = start.at(p.x);
        const double w = p.blocks / (model * model);
        sw += w;
        sx += w * p.x;
        sxx += w * p.x * p.x;
        sy += w * p.variance;
        sxy += w * p.x * p.variance;
    }
    Line l;
    if (!(sw > 0.0)) return l;
    const double det = sw * sxx - sx * sx;
    // With one level only, its noise is taken as the signal's own.
    l.a = -1.0;
    if (det > 1e-9 * sw * sxx) {
        l.b = (sw * sxy - sx * sy) / det;
        l.a = (sy - l.b * sx) / sw;
    }
    if (l.a < 0.0) {
        l.a = 0.0;
        l.b = sxx > 0.0 ? sxy / sxx : 0.0;
    }
    if (l.b < 0.0) {
        l.b = 0.0;
        l.a = sy / sw;
    }
    return l;
}

Line fitNoise(const std::vector<Point>& points)
{
    if (points.empty()) return {};
    Line l;
    if (points.size() == 1) {
        l.b = points[0].x > 0.0 ? points[0].variance / points[0].x : 0.0;
        l.a = points[0].x > 0.0 ? 0.0 : points[0].variance;
        return l;
    }
    l = medianLine(points);
    for (int pass = 0; pass < 4; ++pass) l = fitLine(points, l);
    return l;
}

} // namespace

dng_noise_profile measureNoise(const dng_image& image, uint16 black, uint32 siteStep)
{
    if (image.PixelType() != ttShort || siteStep == 0) return dng_noise_profile();
    const PlaneView<const uint16> view(image);
    const int32 height = view.Height(), width = view.Width();
    const int32 planes = (int32)view.Planes();
    const int32 step = (int32)siteStep;
    const int32 blockWidth = (int32)(2 * kPairs) * step;
    if (height <= 0 || width < blockWidth) return dng_noise_profile();
    // An odd row step reads the rows of every colour of the pattern.
    int32 rowStep = std::max(1, height / kRowsRead);
    if (rowStep > 1 && rowStep % 2 == 0) ++rowStep;

    // The lowest and highest samples read stand for clipping: a block holding either is left out,
    // as its spread is cut off there (an unclipped frame loses a block or two).
    uint16 lowest = 65535, highest = 0;
    for (int32 r = 0; r < height; r += rowStep)
        for (int32 p = 0; p < planes; ++p)
            for (int32 c = 0; c < width; ++c) {
                const uint16 s = view(r, c, p);
                lowest = std::min(lowest, s);
                highest = std::max(highest, s);
            }

    const double span = 65535.0 - (double)black;
    if (!(span > 0.0)) return dng_noise_profile();
    std::vector<Block> blocks;
    const int64 next = (int64)step * view.ColStep();
    for (int32 r = 0; r < height; r += rowStep) {
        for (int32 p = 0; p < planes; ++p) {
            const uint16* row = view.Pixel(r, 0) + p * view.PlaneStep();
            for (int32 phase = 0; phase < step; ++phase) {
                for (int32 start = phase; start + blockWidth - step < width; start += blockWidth) {
                    const uint16* s = row + (int64)start * view.ColStep();
                    // Per pair j: the sum and the difference of its two samples, and the sum's
                    // products with j about the middle pair, for its slope.
                    double sum = 0.0, sumSq = 0.0, sumSlope = 0.0, dsum = 0.0, dsq = 0.0;
                    double d[kPairs];
                    bool clipped = false;
                    for (uint32 j = 0; j < kPairs; ++j) {
                        const uint16 u = s[(int64)(2 * j) * next], w = s[(int64)(2 * j + 1) * next];
                        if (u == lowest || u == highest || w == lowest || w == highest) clipped = true;
                        const double t = (double)u + (double)w;
                        d[j] = (double)w - (double)u;
                        sum += t;
                        sumSq += t * t;
                        sumSlope += t * ((double)j - (kPairs - 1) / 2.0);
                        dsum += d[j];
                        dsq += d[j] * d[j];
                    }
                    if (clipped) continue;
                    // The differences' spread about their mean: a slope across the block moves
                    // every difference alike and is taken out with it.
                    const double spread = (dsq - dsum * dsum / kPairs) / (kPairs - 1);
                    if (!(spread > 0.0)) continue;
                    constexpr double positions = (double)kPairs * (kPairs * kPairs - 1) / 12.0;
                    const double sums = (sumSq - sum * sum / kPairs - sumSlope * sumSlope / positions) / (kPairs - 2);
                    if (sums > kFlatRatio * spread) continue;
                    if (correlated(d, dsum / kPairs)) continue;
                    const double x = std::max(0.0, (sum / (2.0 * kPairs) - (double)black) / span);
                    // Each difference holds two samples' noise.
                    blocks.push_back({(float)x, (float)(spread / 2.0)});
                }
            }
        }
    }

    const std::vector<Point> points = levelVariances(blocks);
    const Line l = fitNoise(points);
    if (!std::isfinite(l.a) || !std::isfinite(l.b) || !(l.a + l.b >= kLeastVariance)) return dng_noise_profile();
    // In the profile's terms, of the range from black to white; a slope of 0 (noise the same at
    // every level) is kept just above it, as a profile's scale must be.
    const double scale = std::max(l.b / (span * span), std::numeric_limits<double>::min());
    return dng_noise_profile({dng_noise_function(scale, l.a / (span * span))});
}

} // namespace masking
