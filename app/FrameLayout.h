#pragma once
// What every frame of a run must share with the reference to be merged sample by sample: its
// colour filter pattern (with its phase, the pattern's offset from the image's corner), the
// colours of its planes and the plane count of its raw image.
#include <string>

#include "sdk/dng.h"

struct FrameLayout {
    bool mosaic = false;
    dng_point patternSize;
    uint8 pattern[dng_mosaic_info::kMaxCFAPattern][dng_mosaic_info::kMaxCFAPattern] = {};
    uint32 colorPlanes = 0;
    uint8 planeColor[4] = {};
    uint32 planes = 0;

    // The same filter colour at every site (patterns are held at their smallest repeat).
    bool sameFilterAs(const FrameLayout& o) const;
    // The same filter and the same plane count.
    bool operator==(const FrameLayout& o) const;
    // "RGGB", "a 3 x 6 colour filter pattern", "no colour filter pattern"; with the planes.
    std::string describe() const;
};

FrameLayout frameLayout(const dng_negative& negative);

// Raises 100000 naming both files when the frame's layout differs from the reference's.
void requireSameFrameLayout(const FrameLayout& reference, const char* referenceName, const FrameLayout& frame,
                       const char* frameName);

// Raises 100000 naming both files when both are mosaics whose filters differ at some site: a
// flat field measures the gain of each sensor site, which must be the frames' sites. A flat
// field without a mosaic is taken as it is.
void requireSameColourFilter(const FrameLayout& reference, const char* referenceName, const FrameLayout& flat,
                             const char* flatName);

// Raises 100000 with the text followed by both files' names and image sizes when the two images
// differ in bounds, planes, sample type or row layout (the kernels that combine them walk both
// with one layout).
void requireSameImageLayout(const dng_image& a, const char* aName, const dng_image& b, const char* bName,
                            const char* text);

// The same for steps that need equal bounds only.
void requireSameImageSize(const dng_image& a, const char* aName, const dng_image& b, const char* bName,
                          const char* text);

// Where red sits in the 2 x 2 cell of the negative's mosaic ((0, 0) for R G / G B, and without a
// mosaic), for the demosaic and the remosaic. Raises 100000 naming the file for any other pattern
// (another size, or colours other than one red, two greens and one blue), which they cannot read.
dng_point bayerRedSite(const dng_negative& negative, const char* name);

// Raises 100000 naming the file when its mosaic has other colours than red, green and blue: the
// merge and the output keep three colour planes.
void requireThreeColourMosaic(const dng_negative& negative, const char* name);
