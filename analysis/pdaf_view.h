#pragma once
// The view through which the banding operations address a one-plane 16-bit mosaic, and the row
// phase (a row's index from the top of the bounds, modulo 48) they measure and repair by.
#include "sdk/dng.h"

namespace pdaf {

constexpr uint32 kRowPhases = 48;

// D(p, j): relative deficit of row phase p in column parity j (-0.005: 0.5 % darker than the
// same-colour rows above and below).
using PhaseTable = float[kRowPhases][2];
// Bit p set: row phase p is banded.
using FlagSet = uint64;

inline bool isFlagged(FlagSet flags, uint32 phase) { return (flags >> phase) & 1u; }

struct MosaicView {
    dng_pixel_buffer buffer; // shares the image's samples
    uint32 width = 0;
    uint32 height = 0;
    int32 top = 0;
    int32 left = 0;

    // The image must be one plane of unsigned 16-bit samples held in one pixel buffer.
    explicit MosaicView(dng_image& image)
        : buffer(image.Buffer()), width(image.Bounds().W()), height(image.Bounds().H()), top(image.Bounds().t),
          left(image.Bounds().l)
    {
    }

    // Row r counted from the top of the bounds; its samples are consecutive.
    const uint16* row(uint32 r) const { return buffer.ConstPixel_uint16(top + (int32)r, left, buffer.fPlane); }
    uint16* dirtyRow(uint32 r) { return buffer.DirtyPixel_uint16(top + (int32)r, left, buffer.fPlane); }
};

} // namespace pdaf
