/*
 * Writes intermediate images as debug TIFFs and, in test mode, compares them against TIFFs that an
 * earlier run wrote under the same name, printing a pass or fail verdict. saveMask is the entry
 * point: it filters by the save and test patterns, brightens a three-plane copy for viewing, and
 * builds the file name. It then either writes that file through writeDebugImage or hands it to
 * testMask. testMask reads the reference with readTIFF, checks the shape, picks the area and the
 * 100% scale, accumulates per-pixel differences into Totals, and reports them against the
 * context's thresholds. writeDebugImage refuses to replace any file that this program's TIFF
 * writer did not produce.
 */
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>

#include "analysis/statistics.h"
#include "app/Zaffrel.h"
#include "imageops/color_wb.h"
#include "imageops/image_geometry.h"
#include "imageops/tone_curve.h"
#include "io/ZaffrelIO.h"
#include "platform/file_identity.h"
#include "platform/file_open.h"
#include "platform/paths.h"
#include "sdk/io/replace_file.h"
#include "sdk/io/stream.h"
#include "sdk/tiff/directory.h"
#include "sdk/tiff/plain_tiff.h"
#include "sdk/tiff/tags.h"
#include "sdk/write/image_writer.h"


namespace {

// Running tallies for one comparison: every visited pixel, the differing ones, those differing by
// more than 1%, and the sum and largest of their clamped percentages. Once a NaN difference
// arrives, sum stays NaN.
struct Totals {
    uint64 pixels = 0;
    uint64 cnt = 0;
    uint64 cnt1 = 0;
    double sum = 0.0;
    double max = 0.0;
};

void countDifference(Totals& t, double d)
{
    ++t.cnt;
    if (std::isnan(d)) {
        t.sum = NAN;
        return;
    }
    // Clamped to 0..100, so a difference of 150 counts as 100 and adds to cnt1, and a negative one
    // counts as 0.
    d = d < 0.0 ? 0.0 : (d > 100.0 ? 100.0 : d);
    t.sum += d;
    if (d > t.max) t.max = d;
    if (d > 1.0) ++t.cnt1;
}

// Per pixel, the absolute plane differences are summed, averaged over three planes when there are
// three, and then divided by scale and expressed in percent. Example: uint8, scale 255, plane
// differences 3,0,0 give 3/3/255*100, about 0.39%. That pixel is counted but not in cnt1. Pixels
// whose planes all match only raise pixels.
template <typename T>
void compareSamplesT(const dng_pixel_buffer& saved, const dng_pixel_buffer& fresh, const dng_rect& area, uint32 planes,
                     Totals& t, double scale)
{
    for (int32 r = area.t; r < area.b; ++r) {
        for (int32 c = area.l; c < area.r; ++c) {
            ++t.pixels;
            // Both buffers are addressed at plane 0, and each buffer's own fPlaneStep reaches the
            // other planes.
            const T* a = static_cast<const T*>(saved.ConstPixel(r, c, 0));
            const T* b = static_cast<const T*>(fresh.ConstPixel(r, c, 0));
            bool differs = false;
            double total = 0.0;
            for (uint32 p = 0; p < planes; ++p) {
                const double x = (double)a[p * saved.fPlaneStep];
                const double y = (double)b[p * fresh.fPlaneStep];
                // Written as !(x == y) so that a NaN in either sample counts as a difference.
                if (!(x == y)) differs = true;
                total += std::fabs(x - y);
            }
            if (differs) countDifference(t, (planes == 1 ? total : total / 3.0) / scale * 100.0);
        }
    }
}

bool sameShape(const dng_image& saved, const dng_image& image)
{
    if (saved.Width() != image.Width() || saved.Height() != image.Height() || saved.Planes() != image.Planes()) {
        std::printf("  ERROR: Image dimensions don't match!\n");
        std::printf("    Saved: %dx%d, %d planes\n", (int)saved.Width(), (int)saved.Height(), (int)saved.Planes());
        std::printf("    New:   %dx%d, %d planes\n", (int)image.Width(), (int)image.Height(), (int)image.Planes());
        return false;
    }
    if (saved.PixelType() != image.PixelType()) {
        std::printf("  ERROR: Image pixel types don't match!\n");
        return false;
    }
    return true;
}

// The reference's crop where the image holds it (the output's, or the input's for an image at
// the input's size), else the whole image.
dng_rect comparedArea(const ZaffrelCtx& o, const dng_image& image, const dng_rect& cropInput,
                      const dng_rect& cropOutput)
{
    const dng_rect bounds = image.Bounds();
    dng_rect area = cropOutput;
    // Before the first file is handed out no crop is known: comparing over it would check
    // nothing and pass, so such images are compared whole.
    if (area.IsEmpty()) area = bounds;
    // An image smaller than the output crop falls back to the input's crop.
    if (image.Width() < area.W() || image.Height() < area.H()) area = cropInput;
    // If even that crop does not fit inside the image, or testAll is set, the whole image is
    // compared. Example: a 2000x1500 image with a 3800x2800 output crop and a 3900x2900 input crop
    // is compared whole.
    if (o.testAll || image.Width() < area.W() || image.Height() < area.H() || area.b > bounds.b || area.r > bounds.r)
        area = bounds;
    return area;
}

// What a difference of 100% is: the larger of both images' largest float samples, or the type's
// full scale.
double comparisonScale(const ZaffrelCtx& o, const dng_image& saved, const dng_image& image)
{
    // Integer types use their full range, e.g. 65535 for ttShort.
    if (saved.PixelType() != ttFloat) return (double)MaxValueForPixelType(saved.PixelType());
    const double scale = std::max(exposure::findMaxValue(o, saved), exposure::findMaxValue(o, image));
    // A near-black float pair would otherwise turn tiny absolute differences into huge
    // percentages.
    return scale < 0.01 ? 1.0 : scale;
}

bool compareSamples(const dng_image& saved, const dng_image& image, const dng_rect& area, double scale, Totals& t)
{
    const uint32 planes = image.Planes();
    const uint32 type = saved.PixelType();
    // Only one or three planes are handled, matching the averaging by 3 in compareSamplesT.
    if ((planes != 1 && planes != 3) || (type != ttFloat && type != ttShort && type != ttByte)) {
        std::printf("  ERROR: Image format not supported!\n");
        return false;
    }
    switch (type) {
    case ttFloat: compareSamplesT<real32>(saved.Buffer(), image.Buffer(), area, planes, t, scale); break;
    case ttShort: compareSamplesT<uint16>(saved.Buffer(), image.Buffer(), area, planes, t, scale); break;
    // The check above leaves ttByte as the only type that reaches default.
    default: compareSamplesT<uint8>(saved.Buffer(), image.Buffer(), area, planes, t, scale); break;
    }
    return true;
}

// Prints the verdict; true when the differences stay within the thresholds.
bool reportDifferences(const ZaffrelCtx& o, const Totals& t)
{
    // No differing pixel passes whatever the thresholds are.
    if (t.cnt == 0) {
        std::printf("  \033[1;32mPASS\033[0m: All pixels match (%llu pixels checked)\n", (unsigned long long)t.pixels);
        return true;
    }
    const double cntPct = (double)t.cnt * 100.0 / (double)t.pixels;
    double avg = t.sum / (double)t.cnt;
    // The average is only printed; a NaN or out-of-range sum is shown as half the maximum, and the
    // verdict does not use it.
    if (avg > 10000.0 || avg < 0.0 || std::isnan(avg)) avg = t.max * 0.5;
    const double cnt1Pct = (double)t.cnt1 * 100.0 / (double)t.pixels;
    // Example: 1,000,000 pixels with 2,000 differing (0.2%) and 300 above 1% (0.03%) pass with
    // thresholds of 0.5 and 0.05.
    const bool pass = cntPct <= (double)o.testMaxDiffPct && cnt1Pct <= (double)o.testMaxDiff1PctPixels;
    std::printf("  %s: Cnt: %llu/%llu (%.4f%%), Avg: %.4f%%, Max: %.4f%%, Cnt1Pct: %.4f%%\n",
                pass ? "\033[1;32mPASS\033[0m" : "\033[1;31mFAIL\033[0m", (unsigned long long)t.cnt,
                (unsigned long long)t.pixels, cntPct, avg, t.max, cnt1Pct);
    if (pass)
        std::printf("    (within thresholds: maxDiff=%.4f%%, maxDiff1Pct=%.4f%%)\n", (double)o.testMaxDiffPct,
                    (double)o.testMaxDiff1PctPixels);
    return pass;
}

// A debug image is written where no file stands (or an empty one), or over a TIFF that this
// program's TIFF writer wrote: an earlier run's debug image, which -testMask compares against.
// Anything else of that name is the user's, and a DNG (ours too) is no debug image.
bool mayWriteDebugImage(const std::string& path)
{
    if (!platform::entryExists(path)) return true;
    std::FILE* f = platform::openRegularFile(path.c_str());
    // A path that cannot be opened as a regular file is left alone.
    if (!f) return false;
    const bool empty = std::fgetc(f) == EOF;
    std::fclose(f);
    if (empty) return true;
    // Our TIFF writer names itself in the first directory, where a DNG says it is one.
    try {
        dng_file_stream stream(path.c_str(), false, 8192);
        tiff::Container tiff;
        tiff::Directory first;
        if (!tiff.Open(stream) || !tiff.ReadDirectory(stream, tiff.FirstIFD(), first)) return false;
        const tiff::Entry* software = first.Find(tiff_tag::Software);
        // The Software text must equal "Zaffrel" exactly.
        return !first.Find(tiff_tag::DNGVersion) && software && tiff.Text(stream, *software) == "Zaffrel";
    } catch (...) {
        return false;
    }
}

} // namespace

// Writes with no negative and commits at once; an existing foreign file produces only a warning.
void ZaffrelIO::writeDebugImage(const std::string& path, const dng_image& image)
{
    if (!mayWriteDebugImage(path)) {
        std::fprintf(stderr, "*** Warning: \"%s\" is no debug image of zaffrel's; it stays as it is, and this debug "
                             "image is not written\n",
                     path.c_str());
        return;
    }
    std::printf("Writing \"%s\"...\n", path.c_str());
    writeTIFF(path.c_str(), nullptr, image);
}

bool ZaffrelIO::isMaskSelected(const char* maskName) const
{
    const ZaffrelCtx& o = *owner;
    // A "*" in either pattern selects every mask; otherwise the name must contain either pattern,
    // ignoring ASCII case. A null name is matched as empty.
    if (o.saveMaskPattern.str() == "*" || o.testMaskPattern.str() == "*") return true;
    const std::string name = maskName ? maskName : "";
    return platform::containsIgnoringAsciiCase(name, o.saveMaskPattern.str()) ||
           platform::containsIgnoringAsciiCase(name, o.testMaskPattern.str());
}

void ZaffrelIO::saveMask(const char* imageFile, const char* maskName, const dng_image& image)
{
    const ZaffrelCtx& o = *owner;
    const std::string name = maskName ? maskName : "";
    // A mask that the test pattern matches is compared rather than written as a reference.
    const bool testing = o.testMaskPattern.str() == "*" || platform::containsIgnoringAsciiCase(name, o.testMaskPattern.str());
    if (!testing && !isMaskSelected(maskName)) return;

    AutoPtr<dng_image> copy;
    // Works on a copy so the caller's image is not changed by the balance and curve.
    image::cloneImage(o, copy, image, 0);
    // Three-plane images whose name lacks "mask", or contains "image", are balanced and given a
    // curve for viewing. Example: "edit-before" is, "highlight-mask" is not, "image-mask" is.
    if (copy->Planes() == 3 && (name.find("mask") == std::string::npos || name.find("image") != std::string::npos)) {
        color::applyWhiteBalance(o, *copy);
        const float black[3] = {0.0f, 0.0f, 0.0f};
        color::applyGamma(o, *copy, 0.0f, 1.0f, 0.5f, 3.0f, 0.5f, black);
    }

    // A forward slash after the folder on every system, so the names are the same everywhere.
    std::string fileName = absoluteDirectory(o.outputPath).str() + "/" + platform::pathStem(imageFile ? imageFile : "");
    // Example: folder "/out", stem "IMG_1", mask "edit-after" gives "/out/IMG_1-edit-after.TIFF".
    if (!name.empty()) fileName += "-" + name;
    fileName += ".TIFF";

    if (!testing) return writeDebugImage(fileName, *copy);
    // A failed test writes "/out/IMG_1-edit-after-FAIL.TIFF" beside the reference, leaving the
    // reference as it was.
    if (!testMask(fileName.c_str(), *copy)) writeDebugImage(fileName.substr(0, fileName.rfind('.')) + "-FAIL.TIFF", *copy);
}

// Every error path prints a message and returns false; exceptions from reading are caught here
// rather than passed on to saveMask.
bool ZaffrelIO::testMask(const char* tiffPath, const dng_image& image)
{
    const ZaffrelCtx& o = *owner;
    std::printf("Testing \"%s\"...\n", tiffPath);
    AutoPtr<dng_image> saved;
    try {
        if (!readTIFF(saved, tiffPath) || !sameShape(*saved, image)) return false;
        const dng_rect area = comparedArea(o, image, referenceCropInput, referenceCropOutput);
        Totals t;
        if (!compareSamples(*saved, image, area, comparisonScale(o, *saved, image), t)) return false;
        // Every pixel of the area must have been visited exactly once; anything else means the
        // loops missed part of it.
        if (t.pixels != (uint64)area.H() * area.W()) {
            std::printf("  ERROR: Pixel math error!\n");
            return false;
        }
        return reportDifferences(o, t);
    } catch (const dng_exception& e) {
        std::printf("  ERROR: Failed to load saved TIFF for comparison (error %d)\n", (int)e.ErrorCode());
        std::printf("    Make sure you run with --saveMask first to generate the reference files\n");
        return false;
    } catch (...) {
        std::printf("  ERROR: Failed to load saved TIFF for comparison (unknown error)\n");
        return false;
    }
}

void ZaffrelIO::writeTIFF(const char* path, const dng_negative* negative, const dng_image& image,
                          const dng_tiff_picture_info* picture, std::unique_ptr<dng_replace_file>* uncommitted)
{
    auto file = std::make_unique<dng_replace_file>(path, 8192);
    dng_image_writer writer;
    writer.WriteTIFF(*owner->host, file->Stream(), image, image.Planes() >= 3 ? 2 : 1, 1, negative, picture);
    // Without a holder the file replaces its target at once. With one it is finished but not
    // committed, so the caller decides when it takes the target's place.
    if (!uncommitted) return file->Commit();
    file->Finish();
    *uncommitted = std::move(file);
}

bool ZaffrelIO::readTIFF(AutoPtr<dng_image>& out, const char* path, uint32* orientation,
                         const std::function<void(const dng_tiff_image_shape&)>& accept)
{
    dng_file_stream stream(path, false, 8192);
    // Starts at 1, and the value is handed back even when no image is found.
    uint32 read = 1;
    // The reader checks the stated size against the file before it allocates.
    const bool found = ReadTIFFImage(*owner->host, stream, out, read, accept);
    if (orientation) *orientation = read;
    if (!found) {
        std::printf("  ERROR: No IFD found in TIFF file\n");
        return false;
    }
    return true;
}
