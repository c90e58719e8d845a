#pragma once
// The synthetic test scene: a smooth background, flat colour and grey patches (one of them a
// highlight above the white level at 0 EV), a grey ramp, bar patterns of falling period, a slanted
// edge and a fine sine grating. Values are linear RGB relative to the sensor's white at 0 EV,
// evaluated as the average over one pixel so that sub-pixel shifts change the samples as a real
// lens would.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace series {

struct Rgb {
    double r = 0, g = 0, b = 0;
};

inline Rgb mix(const Rgb& a, const Rgb& b, double t)
{
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

// Part of the pixel [x - 0.5, x + 0.5) that lies in [a, b).
inline double coverage(double x, double a, double b)
{
    return std::clamp(std::min(x + 0.5, b) - std::max(x - 0.5, a), 0.0, 1.0);
}

// A rectangle (half-open, in pixels) of the image, centred on the image's even grid so that
// every Bayer colour is present in equal numbers.
struct Rect {
    int top = 0, left = 0, bottom = 0, right = 0;
    int Height() const { return bottom - top; }
    int Width() const { return right - left; }
};

inline int evenOf(double v) { return 2 * (int)std::lround(v / 2.0); }

// The central flat grey patch, shrunk by margin pixels on every side (for shifts and edge blur).
inline Rect centralPatch(int width, int height, int margin)
{
    Rect r{evenOf(0.4 * height), evenOf(0.4 * width), evenOf(0.6 * height), evenOf(0.6 * width)};
    r.top += margin;
    r.left += margin;
    r.bottom -= margin;
    r.right -= margin;
    return r;
}

// Margin used when measuring the central patch: covers the largest shift plus the edge blur.
constexpr int kMeasureMargin = 8;
constexpr double kCentralGrey = 0.18;
constexpr double kHighlightGrey = 3.0;
// The sine grating: its period in pixels and its place as fractions of the image's width and height.
constexpr double kGratingPeriod = 2.5;
constexpr double kGratingLeft = 0.36, kGratingTop = 0.145, kGratingRight = 0.64, kGratingBottom = 0.195;

class Scene {
public:
    enum class Fill { flat, ramp, barsAcross, barsDown, slantedEdge, sineAcross };
    struct Layer {
        double x0, y0, x1, y1;
        Fill fill;
        Rgb a, b; // flat colour, or the two ends / dark and bright
        double period = 0.0; // of a sine grating, in pixels
    };

    // With texture, the background carries a fine random pattern, so that every part of the frame
    // shows detail to align on; the patches stay flat.
    Scene(int width, int height, bool texture = false) : fWidth(width), fHeight(height), fTexture(texture)
    {
        const double W = width, H = height;
        auto add = [&](double u0, double v0, double u1, double v1, Fill f, Rgb a, Rgb b = {}) {
            fLayers.push_back({u0 * W, v0 * H, u1 * W, v1 * H, f, a, b});
        };
        // Grey ramp from black to a little above white.
        add(0.05, 0.04, 0.95, 0.14, Fill::ramp, {0, 0, 0}, {1.1, 1.1, 1.1});
        // Colour patches on the left, grey patches (shadows to a highlight) on the right.
        const Rgb colours[6] = {{0.45, 0.06, 0.05}, {0.08, 0.30, 0.07}, {0.05, 0.06, 0.36},
                                {0.60, 0.50, 0.05}, {0.05, 0.30, 0.45}, {0.40, 0.08, 0.30}};
        const double greys[6] = {0.005, 0.03, 0.09, 0.36, 0.8, kHighlightGrey};
        for (int i = 0; i < 6; ++i) {
            const double v0 = 0.22 + (i / 2) * 0.185, u = (i % 2) * 0.17;
            add(0.05 + u, v0, 0.18 + u, v0 + 0.15, Fill::flat, colours[i]);
            const double g = greys[i];
            if (g == kHighlightGrey) fHighlight = fLayers.size();
            add(0.65 + u, v0, 0.78 + u, v0 + 0.15, Fill::flat, {g, g, g});
        }
        // The central flat patch, on the even grid.
        const Rect c = centralPatch(width, height, 0);
        const double g = kCentralGrey;
        fLayers.push_back({(double)c.left, (double)c.top, (double)c.right, (double)c.bottom, Fill::flat, {g, g, g}, {}});
        // Fine detail: a slanted edge above the centre, horizontal bars below, vertical bars at the bottom.
        add(0.40, 0.20, 0.60, 0.34, Fill::slantedEdge, {0.04, 0.04, 0.04}, {0.7, 0.7, 0.7});
        add(0.40, 0.66, 0.60, 0.76, Fill::barsDown, {0.05, 0.05, 0.05}, {0.6, 0.6, 0.6});
        add(0.05, 0.82, 0.95, 0.96, Fill::barsAcross, {0.05, 0.05, 0.05}, {0.6, 0.6, 0.6});
        // A sine grating across, finer than the colour sites repeat, between the ramp and the patches.
        fLayers.push_back({kGratingLeft * W, kGratingTop * H, kGratingRight * W, kGratingBottom * H, Fill::sineAcross,
                           {0.1, 0.1, 0.1}, {0.5, 0.5, 0.5}, kGratingPeriod});
        // Bars: four cycles at each half-period, from 8 pixels down to 1, repeated.
        const double widths[7] = {8, 6, 4, 3, 2, 1.5, 1};
        const double span = std::max(W, H);
        double at = 0.0;
        fBarEdges.push_back(0.0);
        for (int k = 0; at < span; k = (k + 1) % 7)
            for (int i = 0; i < 8; ++i) fBarEdges.push_back(at += widths[k]);
        fBrightBefore.assign(fBarEdges.size(), 0.0);
        for (size_t i = 1; i < fBarEdges.size(); ++i)
            fBrightBefore[i] = fBrightBefore[i - 1] + ((i - 1) % 2 == 0 ? fBarEdges[i] - fBarEdges[i - 1] : 0.0);
    }

    // The scene of a pixel-shift series (defined below).
    static Scene PixelShift(int width, int height);

    // Mean scene value over the pixel centred on (x, y) (in pixels of the reference frame).
    Rgb At(double x, double y) const
    {
        Rgb v = Background(x, y);
        for (const Layer& l : fLayers) {
            const double cy = coverage(y, l.y0, l.y1);
            if (cy <= 0.0) continue;
            const double a = cy * coverage(x, l.x0, l.x1);
            if (a <= 0.0) continue;
            v = mix(v, FillValue(l, x, y), a);
        }
        return v;
    }

    const std::vector<Layer>& Layers() const { return fLayers; }

    // The same scene with layer index moved by (dx, dy) pixels: an object that moved.
    Scene WithLayerMoved(size_t index, double dx, double dy) const
    {
        Scene s = *this;
        Layer& l = s.fLayers.at(index);
        l.x0 += dx;
        l.x1 += dx;
        l.y0 += dy;
        l.y1 += dy;
        return s;
    }

    // The whole pixels inside the highlight patch, shrunk by margin.
    Rect HighlightPatch(int margin) const
    {
        const Layer& l = fLayers[fHighlight];
        return {(int)std::ceil(l.y0) + margin, (int)std::ceil(l.x0) + margin, (int)std::floor(l.y1) - margin,
                (int)std::floor(l.x1) - margin};
    }

private:
    struct Bare {};
    Scene(int width, int height, Bare) : fWidth(width), fHeight(height) {}

    Rgb Background(double x, double y) const
    {
        const double u = x / fWidth, v = y / fHeight;
        const double du = u - 0.5, dv = v - 0.5;
        double base = 0.06 + 0.12 * std::max(0.0, 1.0 - 2.0 * (du * du + dv * dv));
        if (fTexture) base *= 1.0 + 0.6 * Texture(x, y);
        return {base * (0.9 + 0.2 * u), base, base * (1.1 - 0.2 * u)};
    }

    // Smooth value noise in [-1, 1]: random values on square lattices of three spacings, blended
    // with a smoothstep between lattice points.
    static double Texture(double x, double y)
    {
        static constexpr double kSpacing[3] = {29.0, 11.0, 4.0}, kWeight[3] = {0.45, 0.35, 0.2};
        double sum = 0.0;
        for (int o = 0; o < 3; ++o) {
            const double u = x / kSpacing[o], v = y / kSpacing[o];
            const double fu = std::floor(u), fv = std::floor(v);
            const double tu = u - fu, tv = v - fv;
            const double su = tu * tu * (3.0 - 2.0 * tu), sv = tv * tv * (3.0 - 2.0 * tv);
            auto node = [&](double i, double j) {
                uint64_t h = ((uint64_t)(int64_t)i * 0x9E3779B97F4A7C15ull) ^ ((uint64_t)(int64_t)j * 0xC2B2AE3D27D4EB4Full) ^
                             (uint64_t)(o + 1) * 0x165667B19E3779F9ull;
                h ^= h >> 31;
                h *= 0xBF58476D1CE4E5B9ull;
                h ^= h >> 29;
                return (double)(h >> 11) / 4503599627370496.0 - 1.0;
            };
            const double top = node(fu, fv) + (node(fu + 1, fv) - node(fu, fv)) * su;
            const double bottom = node(fu, fv + 1) + (node(fu + 1, fv + 1) - node(fu, fv + 1)) * su;
            sum += kWeight[o] * (top + (bottom - top) * sv);
        }
        return sum;
    }

    // Bright part of the bars in [0, t) along the bar axis.
    double BrightUpTo(double t) const
    {
        if (t <= 0.0) return 0.0;
        const size_t i = (size_t)(std::upper_bound(fBarEdges.begin(), fBarEdges.end(), t) - fBarEdges.begin());
        if (i >= fBarEdges.size()) return fBrightBefore.back();
        const size_t k = i - 1;
        return fBrightBefore[k] + (k % 2 == 0 ? t - fBarEdges[k] : 0.0);
    }

    Rgb FillValue(const Layer& l, double x, double y) const
    {
        switch (l.fill) {
        case Fill::flat: return l.a;
        case Fill::ramp: return mix(l.a, l.b, std::clamp((x - l.x0) / (l.x1 - l.x0), 0.0, 1.0));
        case Fill::barsAcross: {
            const double t = x - l.x0;
            return mix(l.a, l.b, BrightUpTo(t + 0.5) - BrightUpTo(t - 0.5));
        }
        case Fill::barsDown: {
            const double t = y - l.y0;
            return mix(l.a, l.b, BrightUpTo(t + 0.5) - BrightUpTo(t - 0.5));
        }
        case Fill::sineAcross: {
            // The pixel's mean of 0.5 + 0.5 sin(2 pi t / period): the sine scaled by sinc(1 / period).
            const double w = std::numbers::pi / l.period;
            const double t = 0.5 + 0.5 * std::sin(w) / w * std::sin(2.0 * w * (x - l.x0));
            return mix(l.a, l.b, t);
        }
        case Fill::slantedEdge: {
            const double angle = 5.0 * std::numbers::pi / 180.0;
            const double xc = 0.5 * (l.x0 + l.x1), yc = 0.5 * (l.y0 + l.y1);
            const double d = (x - xc) * std::cos(angle) - (y - yc) * std::sin(angle);
            return mix(l.a, l.b, std::clamp(0.5 + d, 0.0, 1.0));
        }
        }
        return l.a;
    }

    int fWidth, fHeight;
    bool fTexture = false;
    std::vector<Layer> fLayers;
    size_t fHighlight = 0;
    std::vector<double> fBarEdges, fBrightBefore;
};

// Gratings of a pixel-shift scene, varying along x: the fine one lies beyond what one sample per
// pixel can carry (period below 2), the coarse one well within it.
constexpr double kFineGratingPeriod = 1.5;
constexpr double kCoarseGratingPeriod = 4.0;

// Colour patches on the left; on the right the fine grating above the coarse one. Every value
// stays below white, so each sample of every frame carries the scene.
inline Scene Scene::PixelShift(int width, int height)
{
    Scene s(width, height, Bare{});
    const double W = width, H = height;
    auto add = [&](double u0, double v0, double u1, double v1, Fill f, Rgb a, Rgb b = {}, double period = 0.0) {
        s.fLayers.push_back({u0 * W, v0 * H, u1 * W, v1 * H, f, a, b, period});
    };
    const Rgb colours[6] = {{0.45, 0.06, 0.05}, {0.08, 0.30, 0.07}, {0.05, 0.06, 0.36},
                            {0.60, 0.50, 0.05}, {0.05, 0.30, 0.45}, {0.40, 0.08, 0.30}};
    for (int i = 0; i < 6; ++i) {
        const double v0 = 0.08 + (i / 2) * 0.3, u0 = 0.04 + (i % 2) * 0.22;
        add(u0, v0, u0 + 0.18, v0 + 0.24, Fill::flat, colours[i]);
    }
    add(0.52, 0.08, 0.96, 0.46, Fill::sineAcross, {0.05, 0.05, 0.05}, {0.6, 0.6, 0.6}, kFineGratingPeriod);
    add(0.52, 0.54, 0.96, 0.92, Fill::sineAcross, {0.05, 0.05, 0.05}, {0.6, 0.6, 0.6}, kCoarseGratingPeriod);
    return s;
}

// The camera: linear RGB to the three sensor channels, whose white balance is the as-shot
// neutral; the colour matrix (XYZ to camera) follows from it and the RGB primaries.
struct Camera {
    static constexpr double kNeutral[3] = {0.47, 1.0, 0.68};
    // Rows sum to 1, so white stays white before the channel gains.
    static constexpr double kMix[3][3] = {{0.80, 0.25, -0.05}, {0.10, 0.80, 0.10}, {-0.02, 0.22, 0.80}};

    static double Channel(int k, const Rgb& c)
    {
        return kNeutral[k] * (kMix[k][0] * c.r + kMix[k][1] * c.g + kMix[k][2] * c.b);
    }

    // XYZ (D65) to camera: channel gains times the mix times linear RGB from XYZ.
    static void ColorMatrix(double out[3][3])
    {
        static constexpr double kRgbFromXyz[3][3] = {{3.2404542, -1.5371385, -0.4985314},
                                                     {-0.9692660, 1.8760108, 0.0415560},
                                                     {0.0556434, -0.2040259, 1.0572252}};
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) {
                double s = 0;
                for (int k = 0; k < 3; ++k) s += kMix[r][k] * kRgbFromXyz[k][c];
                out[r][c] = kNeutral[r] * s;
            }
    }
};

} // namespace series
