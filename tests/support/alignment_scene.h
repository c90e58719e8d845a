#pragma once
// A textured grey scene rendered with a known offset and angle, and pyramids made from it in
// the test itself, for the alignment tests.
#include <cmath>
#include <vector>

#include "support/synthetic_images.h"

namespace testimg {

struct Blob {
    double y, x, sigma, amplitude;
};

// Smooth random blobs of several sizes over a mid-grey base; positions in pixels of a
// height x width image.
inline std::vector<Blob> makeBlobs(uint64 seed, uint32 height, uint32 width, uint32 count)
{
    Lcg g(seed);
    std::vector<Blob> blobs;
    for (uint32 i = 0; i < count; ++i) {
        const double sigma = 2.0 + 10.0 * g.uniform() * g.uniform();
        blobs.push_back({g.uniform() * height, g.uniform() * width, sigma, (g.uniform() - 0.5) * 30000.0});
    }
    return blobs;
}

inline double sceneValue(const std::vector<Blob>& blobs, double y, double x)
{
    double v = 25000.0;
    for (const Blob& b : blobs) {
        const double dy = y - b.y, dx = x - b.x;
        const double d2 = dy * dy + dx * dx;
        if (d2 < 36.0 * b.sigma * b.sigma) v += b.amplitude * std::exp(-d2 / (2.0 * b.sigma * b.sigma));
    }
    return std::min(65535.0, std::max(0.0, v));
}

// The frame whose pixel R(angle) p + offset (p from the image centre) shows the reference's
// pixel p; gain scales the frame's values (a darker frame for gain below 1).
inline AutoPtr<dng_image> renderFrame(Zaffrel& z, const std::vector<Blob>& blobs, uint32 height, uint32 width,
                                      dng_point_real64 offset, double angle, double gain = 1.0, uint32 planes = 1)
{
    AutoPtr<dng_image> img = makeImage(z, height, width, planes, ttShort);
    const double s = std::sin(angle), c = std::cos(angle);
    const double cy = height / 2.0, cx = width / 2.0;
    for (uint32 r = 0; r < height; ++r)
        for (uint32 x = 0; x < width; ++x) {
            const double qv = r - cy - offset.v, qh = x - cx - offset.h;
            // Inverse rotation: R(-angle) q.
            const double pv = qv * c - qh * s, ph = qh * c + qv * s;
            const double v = std::min(65535.0, sceneValue(blobs, pv + cy, ph + cx) * gain);
            for (uint32 p = 0; p < planes; ++p) at<uint16>(*img, r, x, p) = (uint16)std::lround(v);
        }
    return img;
}

// 2 x 2 means, rounded; odd last rows and columns are dropped.
inline AutoPtr<dng_image> halve(Zaffrel& z, const dng_image& src)
{
    const uint32 h = src.Height() / 2, w = src.Width() / 2;
    AutoPtr<dng_image> out = makeImage(z, h, w, 1, ttShort);
    for (uint32 r = 0; r < h; ++r)
        for (uint32 c = 0; c < w; ++c)
            at<uint16>(*out, r, c) = (uint16)((at<uint16>(src, 2 * r, 2 * c) + at<uint16>(src, 2 * r + 1, 2 * c) +
                                               at<uint16>(src, 2 * r, 2 * c + 1) +
                                               at<uint16>(src, 2 * r + 1, 2 * c + 1) + 2) /
                                              4);
    return out;
}

inline ImagePyramid greyPyramid(Zaffrel& z, AutoPtr<dng_image> level0, uint32 levels)
{
    ImagePyramid p;
    p.push_back(std::move(level0));
    while (p.size() < levels) p.push_back(halve(z, *p.back()));
    return p;
}

} // namespace testimg
