/*
 * Reads a negative's colour filter into a FrameLayout and throws, through ThrowProgramError with
 * the files named, when frames, flat fields or images cannot be combined with the reference.
 * frameLayout() copies the mosaic's pattern and plane colours, then shrinks the pattern to its
 * smallest repeat. That lets sameFilterAs() compare two layouts site by site by colour code. The
 * require functions build their messages from describe(). bayerRedSite() also finds where red sits
 * for the 2 x 2 kernels.
 */
#include "app/FrameLayout.h"

#include <cstdio>
#include <vector>

namespace {

// The smallest repeat of the pattern in each direction: a 4 x 4 repeat of R G / G B is the same
// filter as the 2 x 2 cell. The smallest period divides the stated one.
dng_point smallestRepeat(const FrameLayout& l)
{
    auto repeatsAfter = [&](int32 dv, int32 dh) {
        for (int32 r = 0; r < l.patternSize.v; ++r)
            for (int32 c = 0; c < l.patternSize.h; ++c)
                if (l.pattern[r][c] != l.pattern[(r + dv) % l.patternSize.v][(c + dh) % l.patternSize.h]) return false;
        return true;
    };
    // Periods are tried from 1 upwards, so the first divisor that repeats is the smallest. For a 4
    // x 4 that states R G / G B twice over, v = 1 fails (R lies over G) and v = 2 holds, giving 2.
    // Without a smaller period the stated size stays.
    dng_point size = l.patternSize;
    for (int32 v = 1; v < l.patternSize.v; ++v)
        if (l.patternSize.v % v == 0 && repeatsAfter(v, 0)) {
            size.v = v;
            break;
        }
    for (int32 h = 1; h < l.patternSize.h; ++h)
        if (l.patternSize.h % h == 0 && repeatsAfter(0, h)) {
            size.h = h;
            break;
        }
    return size;
}

// The colour code (CFAPlaneColor) of a site of the pattern.
uint32 siteColour(const FrameLayout& l, int32 r, int32 c)
{
    const uint8 plane = l.pattern[r][c];
    // Planes from 4 up have no entry in planeColor. 256 plus the index lies above any uint8 code,
    // so such a site matches only the same plane index.
    return plane < 4 ? l.planeColor[plane] : 256u + plane;
}

} // namespace

FrameLayout frameLayout(const dng_negative& negative)
{
    FrameLayout l;
    // The plane count is taken even for a negative without a mosaic, and operator== compares it.
    if (const dng_image* raw = negative.Stage2Image()) l.planes = raw->Planes();
    const dng_mosaic_info* info = negative.GetMosaicInfo();
    if (!negative.HasMosaic() || !info) return l;
    l.mosaic = true;
    l.patternSize = info->fCFAPatternSize;
    for (int32 r = 0; r < l.patternSize.v; ++r)
        for (int32 c = 0; c < l.patternSize.h; ++c) l.pattern[r][c] = info->fCFAPattern[r][c];
    // The pattern was copied at its stated size, so the cells kept after the shrink are the
    // top-left ones of the smallest repeat.
    l.patternSize = smallestRepeat(l);
    l.colorPlanes = info->fColorPlanes;
    for (uint32 p = 0; p < 4; ++p) l.planeColor[p] = info->fCFAPlaneColor[p];
    return l;
}

bool FrameLayout::sameFilterAs(const FrameLayout& o) const
{
    if (mosaic != o.mosaic) return false;
    // Two layouts without a mosaic have no filter to differ in.
    if (!mosaic) return true;
    // Layouts from frameLayout() hold their smallest repeats, so a 4 x 4 and a 2 x 2 statement of
    // one filter agree here.
    if (!(patternSize == o.patternSize) || colorPlanes != o.colorPlanes) return false;
    // Sites of one colour in both, whatever order the planes are listed in.
    for (int32 r = 0; r < patternSize.v; ++r)
        for (int32 c = 0; c < patternSize.h; ++c)
            if (siteColour(*this, r, c) != siteColour(o, r, c)) return false;
    return true;
}

bool FrameLayout::operator==(const FrameLayout& o) const { return planes == o.planes && sameFilterAs(o); }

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
    // The buffer holds both names and both descriptions, plus 96 bytes for the fixed words and the
    // terminator.
    std::vector<char> text(std::string(frameName).size() + std::string(referenceName).size() + a.size() + b.size() + 96);
    std::snprintf(text.data(), text.size(), "\"%s\" (%s) cannot be merged with \"%s\" (%s)", frameName, a.c_str(),
                  referenceName, b.c_str());
    ThrowProgramError(text.data());
}

void requireSameColourFilter(const FrameLayout& reference, const char* referenceName, const FrameLayout& flat,
                             const char* flatName)
{
    // Where either side has no mosaic the check passes. Only the filter is compared, not the plane
    // count.
    if (!reference.mosaic || !flat.mosaic || flat.sameFilterAs(reference)) return;
    const std::string a = flat.describe(), b = reference.describe();
    std::vector<char> text(std::string(flatName).size() + std::string(referenceName).size() + a.size() + b.size() + 96);
    std::snprintf(text.data(), text.size(), "The flat field \"%s\" (%s) does not fit the sensor sites of \"%s\" (%s)",
                  flatName, a.c_str(), referenceName, b.c_str());
    ThrowProgramError(text.data());
}

namespace {

std::string describeImage(const dng_image& image, bool withPlanes)
{
    std::string text = std::to_string(image.Width()) + " x " + std::to_string(image.Height());
    if (withPlanes) text += ", " + std::to_string(image.Planes()) + (image.Planes() == 1 ? " plane" : " planes");
    return text;
}

[[noreturn]] void refuseImages(const dng_image& a, const char* aName, const dng_image& b, const char* bName,
                               const char* text, bool withPlanes)
{
    const std::string message = std::string(text) + ": \"" + aName + "\" (" + describeImage(a, withPlanes) +
                                ") and \"" + bName + "\" (" + describeImage(b, withPlanes) + ")";
    ThrowProgramError(message.c_str());
}

} // namespace

void requireSameImageLayout(const dng_image& a, const char* aName, const dng_image& b, const char* bName,
                            const char* text)
{
    if (!(a.Bounds() == b.Bounds()) || a.Planes() != b.Planes() || a.PixelType() != b.PixelType() ||
        a.Buffer().fRowStep != b.Buffer().fRowStep)
        refuseImages(a, aName, b, bName, text, true);
}

void requireSameImageSize(const dng_image& a, const char* aName, const dng_image& b, const char* bName,
                          const char* text)
{
    if (!(a.Bounds() == b.Bounds())) refuseImages(a, aName, b, bName, text, false);
}

namespace {

[[noreturn]] void refuseLayout(const FrameLayout& layout, const char* name, const char* why)
{
    const std::string a = layout.describe();
    // The 16 extra bytes cover the quotes, parentheses, colon, spaces and terminator.
    std::vector<char> text(std::string(name).size() + a.size() + std::string(why).size() + 16);
    std::snprintf(text.data(), text.size(), "\"%s\" (%s): %s", name, a.c_str(), why);
    ThrowProgramError(text.data());
}

} // namespace

dng_point bayerRedSite(const dng_negative& negative, const char* name)
{
    const FrameLayout l = frameLayout(negative);
    if (!l.mosaic) return dng_point(0, 0);
    // The planes must be codes 0, 1 and 2 of CFAPlaneColor in that order, so plane 0 is red, 1
    // green and 2 blue.
    const bool rgbPlanes = l.colorPlanes == 3 && l.planeColor[0] == 0 && l.planeColor[1] == 1 && l.planeColor[2] == 2;
    if (rgbPlanes && l.patternSize.v == 2 && l.patternSize.h == 2) {
        // Red is the site whose row and column neighbours (c ^ 1, r ^ 1) are green and whose
        // diagonal is blue. For G R / B G that is (0, 1).
        for (int32 r = 0; r < 2; ++r)
            for (int32 c = 0; c < 2; ++c)
                if (l.pattern[r][c] == 0 && l.pattern[r][c ^ 1] == 1 && l.pattern[r ^ 1][c] == 1 &&
                    l.pattern[r ^ 1][c ^ 1] == 2)
                    return dng_point(r, c);
    }
    // refuseLayout does not return, so no point is needed after it.
    refuseLayout(l, name, "only a 2 x 2 red, green and blue mosaic can be demosaiced, aligned, deghosted or merged from pixel shifts");
}

void requireThreeColourMosaic(const dng_negative& negative, const char* name)
{
    const FrameLayout l = frameLayout(negative);
    // Only the count of colour planes is checked; a frame without a mosaic passes.
    if (l.mosaic && l.colorPlanes != 3)
        refuseLayout(l, name, "only mosaics of red, green and blue filters can be merged");
}
