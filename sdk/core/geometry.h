/*
 * Points keep the vertical coordinate before the horizontal one. A rectangle keeps its top, left,
 * bottom and right edges in public fields, with height b - t and width r - l. Building a rectangle
 * throws when either difference does not fit in int32. H and W check again, because the fields can
 * be written directly. Intersection builds the overlap edge by edge.
 */
#pragma once
// Points and rectangles in (vertical, horizontal) order; rectangle sizes are overflow-checked.
#include <algorithm>

#include "sdk/core/safe_math.h"

struct dng_point {
    int32 v = 0;
    int32 h = 0;
    dng_point() = default;
    dng_point(int32 vv, int32 hh) : v(vv), h(hh) {}
    bool operator==(const dng_point&) const = default;
};

struct dng_point_real64 {
    real64 v = 0.0;
    real64 h = 0.0;
    dng_point_real64() = default;
    dng_point_real64(real64 vv, real64 hh) : v(vv), h(hh) {}
    bool operator==(const dng_point_real64&) const = default;
};

struct dng_rect {
    int32 t = 0;
    int32 l = 0;
    int32 b = 0;
    int32 r = 0;

    dng_rect() = default;
    // Edges may come reversed; such a rectangle is empty and H and W report 0. The constructor
    // throws only when b - t or r - l leaves int32, for example top -2147483648 with bottom 1.
    dng_rect(int32 top, int32 left, int32 bottom, int32 right) : t(top), l(left), b(bottom), r(right)
    {
        if (t > b || l > r) {
            // A reversed rectangle is allowed (it is empty), but its sizes must be computable.
        }
        int32 tmp;
        if (__builtin_sub_overflow(b, t, &tmp) || __builtin_sub_overflow(r, l, &tmp))
            ThrowProgramError("Overflow in dng_rect constructor");
    }
    // A rectangle of the given size at the origin.
    dng_rect(uint32 height, uint32 width) : dng_rect(0, 0, CheckedSide(height), CheckedSide(width)) {}

    // The fields are public, so the difference is checked again here. A bottom above the top (b <
    // t) gives 0 rather than a wrapped size.
    uint32 H() const
    {
        int32 d;
        if (__builtin_sub_overflow(b, t, &d)) ThrowProgramError("Overflow computing rectangle height");
        return d > 0 ? (uint32)d : 0;
    }
    uint32 W() const
    {
        int32 d;
        if (__builtin_sub_overflow(r, l, &d)) ThrowProgramError("Overflow computing rectangle width");
        return d > 0 ? (uint32)d : 0;
    }
    // Edges that meet or cross on either axis make the rectangle empty, so t = b = 5 has no rows.
    bool IsEmpty() const { return t >= b || l >= r; }
    bool NotEmpty() const { return !IsEmpty(); }
    dng_point TL() const { return dng_point(t, l); }
    // H and W come from an int32 difference, so they fit back into int32.
    dng_point Size() const { return dng_point((int32)H(), (int32)W()); }
    bool operator==(const dng_rect&) const = default;
    bool Contains(const dng_rect& o) const { return o.t >= t && o.l >= l && o.b <= b && o.r <= r; }

private:
    // A size above the int32 maximum cannot become an edge measured from 0. A width of 3000000000,
    // for example, throws.
    static int32 CheckedSide(uint32 s)
    {
        if (s > (uint32)std::numeric_limits<int32>::max()) ThrowProgramError("Overflow in dng_rect constructor");
        return (int32)s;
    }
};

// Intersection; an empty result is the zero rectangle.
inline dng_rect operator&(const dng_rect& a, const dng_rect& b)
{
    dng_rect x;
    x.t = std::max(a.t, b.t);
    x.l = std::max(a.l, b.l);
    x.b = std::min(a.b, b.b);
    x.r = std::min(a.r, b.r);
    // For a = (0,0,10,10) and b = (5,5,20,20) the overlap is (5,5,10,10). For disjoint b =
    // (20,20,30,30) the edges come out as (20,20,10,10), which is empty, so the zero rectangle is
    // returned instead.
    if (x.IsEmpty()) return dng_rect();
    return x;
}
