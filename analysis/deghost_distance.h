#pragma once
// The colour distances shared by both deghosting paths, on black-subtracted values normalised to
// the unit range: x from the reference (or target), y from the frame brought to its exposure.
#include <algorithm>
#include <cmath>

#include "app/ZaffrelCtx.h"
#include "sdk/core/errors.h"
#include "sdk/core/types.h"

namespace masking::detail {

// The distance functions selectable with -deghostDistFn.
inline bool knownDistance(int32 fn) { return fn >= kDistanceSquared && fn <= kDistanceAbsolute; }

inline void requireKnownDistance(int32 fn)
{
    if (!knownDistance(fn)) ThrowNotYetImplemented("Unknown distance function");
}

// The squared, root and absolute distances return the sum of their three per-plane terms, (t0 + t1) + t2;
// the largest-difference distance returns the largest absolute difference.
inline float distanceTerms(int32 fn, const float x[3], const float y[3])
{
    float t[3];
    switch (fn) {
    case kDistanceSquared:
        for (int p = 0; p < 3; ++p) {
            const float d = x[p] - y[p];
            t[p] = d * d;
        }
        break;
    case kDistanceSquaredRoots:
        for (int p = 0; p < 3; ++p) {
            const float d = std::sqrt(std::max(x[p], 0.0f)) - std::sqrt(std::max(y[p], 0.0f));
            t[p] = d * d;
        }
        break;
    case kDistanceLargest:
        return std::max(std::max(std::fabs(x[0] - y[0]), std::fabs(x[1] - y[1])), std::fabs(x[2] - y[2]));
    default:
        for (int p = 0; p < 3; ++p) t[p] = std::fabs(x[p] - y[p]);
        break;
    }
    return (t[0] + t[1]) + t[2];
}

// The distance in the unit range.
inline float unitDistance(int32 fn, const float x[3], const float y[3])
{
    const float v = distanceTerms(fn, x, y);
    if (fn == kDistanceSquared) return std::sqrt(v / 3.0f);
    if (fn == kDistanceLargest) return v;
    return v / 3.0f;
}

// The distance scaled to 16 bits, truncated; distances of 1.0 or more saturate.
inline uint16 distance16(int32 fn, const float x[3], const float y[3])
{
    const float v = distanceTerms(fn, x, y);
    float scaled;
    if (fn == kDistanceSquared) scaled = std::sqrt(v / 3.0f) * 65535.0f;
    else if (fn == kDistanceLargest) scaled = v * 65535.0f;
    else scaled = v * 65535.0f / 3.0f;
    if (!(scaled > 0.0f)) return 0;
    if (scaled >= 65535.0f) return 65535;
    return (uint16)scaled;
}

// Per-sample normalisation: (sample - black) x q, the difference signed. The exposure brings the
// frame's signal to the reference's, so both are divided by the reference's range above its black.
struct Normaliser {
    uint16 black;
    uint16 frameBlack;
    float qReference; // 1 / (range - black), formed in double precision
    float qFrame;     // exposure / (range - black), single precision

    Normaliser(uint16 blackLevel, uint32 referenceRange, uint32 frameRange, float exposure)
        : Normaliser(blackLevel, blackLevel, referenceRange, frameRange, exposure)
    {
    }
    // For images whose samples stand on black levels of their own (cameras that measure black
    // per file): each sample's signal is taken above its own image's black.
    Normaliser(uint16 referenceBlack, uint16 frameBlackLevel, uint32 referenceRange, uint32 frameRange, float exposure)
        : black(referenceBlack),
          frameBlack(frameBlackLevel),
          qReference((float)(1.0 / ((double)referenceRange - (double)referenceBlack))),
          qFrame(exposure / (float)((int32)frameRange - (int32)referenceBlack))
    {
    }
    float reference(uint16 s) const { return (float)((int32)s - (int32)black) * qReference; }
    float frame(uint16 t) const { return (float)((int32)t - (int32)frameBlack) * qFrame; }
};

} // namespace masking::detail
