#pragma once
// The bilinear demosaic's rule for one pixel, over any mosaic view with Height(), Width() and a
// clamping Clamped(r, c): the demosaic reads samples through it, and the range mask reads
// thresholded samples through it to learn which sources each value takes.
#include <algorithm>

#include "sdk/core/types.h"

namespace bayer::bilinear {

inline uint16 avg2(uint32 a, uint32 b) { return (uint16)((a + b + 1) >> 1); }
inline uint16 avg4(uint32 a, uint32 b, uint32 c, uint32 d) { return (uint16)((a + b + c + d + 2) >> 2); }

// Red on a row of red sites (even rows).
template <class View>
uint16 redOnRedRow(const View& m, int32 r, int32 c)
{
    if ((c & 1) == 0) return m.Clamped(r, c);
    if (c <= m.Width() - 2) return avg2(m.Clamped(r, c - 1), m.Clamped(r, c + 1));
    return m.Clamped(r, m.Width() - 2);
}

template <class View>
uint16 red(const View& m, int32 r, int32 c)
{
    if ((r & 1) == 0) return redOnRedRow(m, r, c);
    if (r > m.Height() - 2) return redOnRedRow(m, m.Height() - 2, c);
    if ((c & 1) == 0) return avg2(m.Clamped(r - 1, c), m.Clamped(r + 1, c));
    // An odd last column holds no red: its nearest reds stand one column in.
    if (c == m.Width() - 1) return avg2(m.Clamped(r - 1, c - 1), m.Clamped(r + 1, c - 1));
    return avg4(m.Clamped(r - 1, c - 1), m.Clamped(r - 1, c + 1), m.Clamped(r + 1, c - 1), m.Clamped(r + 1, c + 1));
}

template <class View>
uint16 green(const View& m, int32 r, int32 c)
{
    if (((r + c) & 1) != 0) return m.Clamped(r, c);
    const int32 H = m.Height(), W = m.Width();
    const bool top = r == 0, bottom = r == H - 1, left = c == 0, right = c == W - 1;
    if (top && left) return avg2(m.Clamped(0, 1), m.Clamped(1, 0));
    if (top && right) return avg2(m.Clamped(0, W - 2), m.Clamped(1, W - 1));
    if (bottom && left) return avg2(m.Clamped(H - 1, 1), m.Clamped(H - 2, 0));
    if (bottom && right) return avg2(m.Clamped(H - 1, W - 2), m.Clamped(H - 2, W - 1));
    const uint32 l = m.Clamped(r, c - 1), rt = m.Clamped(r, c + 1), a = m.Clamped(r - 1, c), b = m.Clamped(r + 1, c);
    if (top) return (uint16)((l + rt + 2 * b + 2) >> 2);
    if (bottom) return (uint16)((l + rt + 2 * a + 2) >> 2);
    if (left) return (uint16)((a + b + 2 * rt + 2) >> 2);
    if (right) return (uint16)((a + b + 2 * l + 2) >> 2);
    return avg4(l, rt, a, b);
}

// Blue on a row of blue sites (odd rows).
template <class View>
uint16 blueOnBlueRow(const View& m, int32 r, int32 c)
{
    if ((c & 1) != 0) return m.Clamped(r, c);
    if (c == 0) return m.Clamped(r, 1);
    if (c <= m.Width() - 2) return avg2(m.Clamped(r, c - 1), m.Clamped(r, c + 1));
    return m.Clamped(r, m.Width() - 2);
}

template <class View>
uint16 blue(const View& m, int32 r, int32 c)
{
    if ((r & 1) != 0) return blueOnBlueRow(m, r, c);
    if (r == 0) return blueOnBlueRow(m, 1, c);
    if (r == m.Height() - 1) return blueOnBlueRow(m, m.Height() - 2, c);
    if ((c & 1) != 0) return avg2(m.Clamped(r - 1, c), m.Clamped(r + 1, c));
    // Column 0 holds no blue: its nearest blues stand in column 1 (column 0 when it is the only one).
    if (c == 0) return avg2(m.Clamped(r - 1, 1), m.Clamped(r + 1, 1));
    if (c == m.Width() - 1) return avg2(m.Clamped(r - 1, c - 1), m.Clamped(r + 1, c - 1));
    return avg4(m.Clamped(r - 1, c - 1), m.Clamped(r - 1, c + 1), m.Clamped(r + 1, c - 1), m.Clamped(r + 1, c + 1));
}

} // namespace bayer::bilinear
