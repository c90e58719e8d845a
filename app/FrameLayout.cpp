#include "app/FrameLayout.h"

#include <cstdio>
#include <vector>

FrameLayout frameLayout(const dng_negative& negative)
{
    FrameLayout l;
    if (const dng_image* raw = negative.Stage2Image()) l.planes = raw->Planes();
    const dng_mosaic_info* info = negative.GetMosaicInfo();
    if (!negative.HasMosaic() || !info) return l;
    l.mosaic = true;
    l.patternSize = info->fCFAPatternSize;
    for (int32 r = 0; r < l.patternSize.v; ++r)
        for (int32 c = 0; c < l.patternSize.h; ++c) l.pattern[r][c] = info->fCFAPattern[r][c];
    l.colorPlanes = info->fColorPlanes;
    for (uint32 p = 0; p < 4; ++p) l.planeColor[p] = info->fCFAPlaneColor[p];
    return l;
}

bool FrameLayout::operator==(const FrameLayout& o) const
{
    if (mosaic != o.mosaic || planes != o.planes) return false;
    if (!mosaic) return true;
    if (!(patternSize == o.patternSize) || colorPlanes != o.colorPlanes) return false;
    for (uint32 p = 0; p < colorPlanes && p < 4; ++p)
        if (planeColor[p] != o.planeColor[p]) return false;
    for (int32 r = 0; r < patternSize.v; ++r)
        for (int32 c = 0; c < patternSize.h; ++c)
            if (pattern[r][c] != o.pattern[r][c]) return false;
    return true;
}

std::string FrameLayout::describe() const
{
    std::string text;
    if (!mosaic) {
        text = "no colour filter pattern";
    } else if (patternSize.v * patternSize.h <= 16) {
        // The colour codes of CFAPlaneColor: red, green, blue, cyan, magenta, yellow, white.
        const char letters[] = "RGBCMYW";
        for (int32 r = 0; r < patternSize.v; ++r)
            for (int32 c = 0; c < patternSize.h; ++c) {
                const uint8 plane = pattern[r][c];
                const uint8 code = plane < 4 ? planeColor[plane] : 255;
                text += code < 7 ? letters[code] : '?';
            }
        text += " colour filter pattern";
    } else {
        text = "a " + std::to_string(patternSize.v) + " x " + std::to_string(patternSize.h) + " colour filter pattern";
    }
    text += ", " + std::to_string(planes) + (planes == 1 ? " plane" : " planes");
    return text;
}

void requireSameFrameLayout(const FrameLayout& reference, const char* referenceName, const FrameLayout& frame,
                       const char* frameName)
{
    if (frame == reference) return;
    const std::string a = frame.describe(), b = reference.describe();
    std::vector<char> text(std::string(frameName).size() + std::string(referenceName).size() + a.size() + b.size() + 96);
    std::snprintf(text.data(), text.size(), "\"%s\" (%s) cannot be merged with \"%s\" (%s)", frameName, a.c_str(),
                  referenceName, b.c_str());
    ThrowProgramError(text.data());
}
