#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "analysis/statistics.h"
#include "app/Zaffrel.h"
#include "app/parallelize.h"
#include "imageops/color_wb.h"
#include "imageops/image_geometry.h"
#include "imageops/orientation.h"
#include "imageops/tone_curve.h"
#include "io/EditorWait.h"
#include "io/ZaffrelIO.h"
#include "platform/file_replace.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/process_list.h"
#include "platform/temporary_files.h"
#include "sdk/color/color_spec.h"
#include "sdk/color/icc_profile.h"
#include "sdk/io/stream.h"
#include "sdk/tiff/plain_tiff.h"
#include "sdk/write/image_writer.h"

namespace {

constexpr float kContrast = 3.0f;
constexpr float kBlend = 0.5f;

// The file the editor opens: the output path without its extension followed by "Tmp.TIFF", or,
// where a file of that name stands already (the user's, or one an earlier round trip left to an
// editor that may still save it), by "Tmp2.TIFF", "Tmp3.TIFF", ... The first free name is made at
// once and listed as the run's own, so that no file that was there is written over or deleted as
// ours. The stem is shortened where the name would be too long for the folder.
SdkString claimEditFile(const SdkString& outputPath)
{
    std::string path = outputPath.str();
    const size_t dot = path.rfind('.');
    const size_t sep = path.find_last_of("/\\");
    if (dot != std::string::npos && (sep == std::string::npos || dot > sep)) path.resize(dot);
    for (uint32 n = 1; n < 100000; ++n) {
        const std::string name = platform::fitFileName(path, n == 1 ? "Tmp.TIFF" : "Tmp" + std::to_string(n) + ".TIFF");
        errno = 0;
        if (std::FILE* f = platform::createListedFile(name)) {
            std::fclose(f);
            return SdkString(name);
        }
        if (errno != EEXIST) {
            ReportUnableToOpen(name.c_str(), errno);
            ThrowSilentError();
        }
    }
    ThrowProgramError("No free name for the edit file");
}

// The edited file must be the exported picture: same size, three planes, a sample type the
// float conversion knows.
void checkImported(uint32 width, uint32 height, uint32 planes, uint32 type, const dng_image& finished, const char* path)
{
    if (width == finished.Width() && height == finished.Height() && planes == finished.Planes() &&
        (type == ttByte || type == ttShort || type == ttFloat))
        return;
    char detail[1024];
    std::snprintf(detail, sizeof(detail),
                  "Imported TIFF %s is %ux%u with %u planes of type %u; expected %ux%u with %u planes of 8-bit, "
                  "16-bit or float samples",
                  path, (unsigned)width, (unsigned)height, (unsigned)planes, (unsigned)type,
                  (unsigned)finished.Width(), (unsigned)finished.Height(), (unsigned)finished.Planes());
    ThrowProgramError(detail);
}

void checkImported(const dng_image& imported, const dng_image& finished, const char* path)
{
    checkImported(imported.Width(), imported.Height(), imported.Planes(), imported.PixelType(), finished, path);
}

// The same from what the file states, before its samples are decoded: a file of another size
// is refused at once, however large. Turned back to the output's orientation, its sides swap
// when exactly one of the two orientations turns by a quarter.
void checkImportedShape(const dng_tiff_image_shape& s, uint32 outputOrientation, const dng_image& finished,
                        const char* path)
{
    const bool swapped = (s.orientation >= 5) != (outputOrientation >= 5 && outputOrientation <= 8);
    checkImported(swapped ? s.height : s.width, swapped ? s.width : s.height, s.planes, s.pixelType, finished, path);
}

// The curve's black point per plane, in white-balanced units: the black level that the finished
// image holds now. -rescale takes the black level out of an integer image; the recorded one
// would then put the darkest shadows below the curve's foot, where they all export as 0.
std::array<float, 3> curveBlack(const Zaffrel& z)
{
    std::array<float, 3> black{0.0f, 0.0f, 0.0f};
    if (z.blackLevel == 0) return black;
    for (int c = 0; c < 3; ++c) black[c] = z.blackInNeutralUnits[c];
    return black;
}

// Where a raw developer puts the DNG's white, above black and before the white balance: the
// input's white where the merge (and -rescale) put it; for a 16-bit output no higher than its
// white level, where its samples stop; for a float one at the output's level, where the file's
// BaselineExposure takes it back.
double developerWhite(const Zaffrel& z)
{
    if (z.floatBits != 0) return z.noiseLevelGain * z.outputLevel();
    const double white = std::min<double>(z.referenceNegative->WhiteLevel(), 65535.0) / 65535.0;
    const double black = z.blackLevel / 65535.0;
    return std::min(z.noiseLevelGain, white - black);
}

// What the raw holds as clipped: the developer's white, for a float output the largest sample
// where the merge lifted it above (a bracket's highlights, the flat field's rim), where the merge
// puts what every frame had clipped.
float clippedFrom(const Zaffrel& z, const dng_image& finished)
{
    double top = developerWhite(z);
    if (z.floatBits != 0) top = std::max<double>(top, exposure::findMaxValue(z, finished));
    return std::isfinite(top) && top > 0.0 ? (float)top : std::numeric_limits<float>::infinity();
}

// The factor that takes the white-balanced picture, less its black, to the levels of a raw
// developer's render: the DNG's white at 1 in the channel the balance raises least, as developers
// scale the balance (the neutral as the file states it need not have 1 as its largest entry).
float developerScale(const Zaffrel& z)
{
    const float largest = std::max({z.wbNeutral[0], z.wbNeutral[1], z.wbNeutral[2]});
    const double scale = (double)largest / developerWhite(z);
    return std::isfinite(scale) && scale > 0.0 ? (float)scale : 1.0f;
}

// Each plane of the white-balanced three-plane float copy less its black, times scale. A pixel
// that the raw holds as clipped in every channel becomes white: every channel at the level of the
// one the balance raises most, instead of the balance's tint. A 16-bit output's channels stop at
// its white, as the DNG's samples do; nothing else changes, so an import gives the picture back.
void takeOffBlackAndClip(const Zaffrel& z, dng_image& image, const std::array<float, 3>& black, float clipped,
                         bool capChannels, float scale)
{
    float at[3], white = 0.0f;
    for (uint32 k = 0; k < 3; ++k) {
        at[k] = clipped / z.wbNeutral[k];
        white = std::max(white, at[k]);
    }
    // Float arithmetic leaves a clipped sample a hair off the level it stands for.
    constexpr float kNear = 1.0f - 1e-4f;
    dng_pixel_buffer& buf = image.Buffer();
    const uint32 width = image.Width();
    parallelize(z, "exportClip", image.Height(), [&](uint32 first, uint32 end) {
        for (uint32 r = first; r < end; ++r) {
            real32* p = buf.DirtyPixel_real32(buf.fArea.t + (int32)r, buf.fArea.l, buf.fPlane);
            for (uint32 c = 0; c < width; ++c, p += buf.fColStep) {
                bool all = true;
                for (uint32 k = 0; k < 3; ++k) {
                    real32& v = p[k * buf.fPlaneStep];
                    v -= black[k];
                    if (capChannels) v = std::min(v, at[k]);
                    all = all && v >= at[k] * kNear;
                }
                for (uint32 k = 0; k < 3; ++k) {
                    real32& v = p[k * buf.fPlaneStep];
                    v = (all ? white : v) * scale;
                }
            }
        }
    });
}

// The inverse of takeOffBlackAndClip but for the clip.
void putBackBlack(const Zaffrel& z, dng_image& image, const std::array<float, 3>& black, float scale)
{
    dng_pixel_buffer& buf = image.Buffer();
    const uint32 width = image.Width();
    const float unscale = 1.0f / scale;
    parallelize(z, "importBlack", image.Height(), [&](uint32 first, uint32 end) {
        for (uint32 r = first; r < end; ++r) {
            real32* p = buf.DirtyPixel_real32(buf.fArea.t + (int32)r, buf.fArea.l, buf.fPlane);
            for (uint32 c = 0; c < width; ++c, p += buf.fColStep)
                for (uint32 k = 0; k < 3; ++k) {
                    real32& v = p[k * buf.fPlaneStep];
                    v = v * unscale + black[k];
                }
        }
    });
}

// The export's samples are the camera's colours, white-balanced: the profile states them as
// such, the camera's colour matrix for the balance's white, so that an editor shows the colours
// a raw developer would instead of taking the numbers for sRGB. toLinear: the transfer curve
// (empty for the linear float export).
dng_tiff_picture_info exportPictureInfo(const Zaffrel& z, const std::vector<real32>& toLinear)
{
    dng_tiff_picture_info info;
    info.resolution = dng_urational(300, 1);
    const dng_negative& reference = *z.referenceNegative;
    std::unique_ptr<dng_color_spec> colorModel(reference.MakeColorSpec(SdkString(), dng_fingerprint()));
    if (colorModel->Channels() != 3) return info;
    dng_vector neutral(3);
    for (uint32 c = 0; c < 3; ++c) neutral[c] = z.wbNeutral[c];
    colorModel->SetWhiteXY(colorModel->NeutralToXY(neutral));
    dng_matrix balance(3, 3);
    for (uint32 c = 0; c < 3; ++c) balance[c][c] = neutral[c];
    dng_matrix toPCS = colorModel->CameraToPCS() * balance;
    // RGB (1, 1, 1), the curve's top, is the white point with Y = 1.
    const real64 y = toPCS[1][0] + toPCS[1][1] + toPCS[1][2];
    if (!(y > 0.0) || !std::isfinite(y)) return info;
    for (uint32 r = 0; r < 3; ++r) {
        for (uint32 c = 0; c < 3; ++c) {
            toPCS[r][c] /= y;
            // A colour model that gives no usable primaries leaves the file without a profile.
            if (!std::isfinite(toPCS[r][c]) || std::fabs(toPCS[r][c]) > 100.0) return info;
        }
    }
    info.iccProfile = MatrixCurveICCProfile(toPCS, toLinear, "Zaffrel camera RGB, white-balanced");
    return info;
}

// The picture the editor sees: a white-balanced float copy of the finished image, each plane
// from its black up to one common top, times scale, and the display curve that makes it look as
// the raw would.
struct EditPicture {
    AutoPtr<dng_image> image;
    std::array<float, 3> black{0.0f, 0.0f, 0.0f};
    float scale = 1.0f;
    color::DisplayParameters display;
};

void prepareEditPicture(const Zaffrel& z, const dng_image& finished, EditPicture& picture)
{
    // The statistics read float samples, so the copy is float even when the finished image is
    // 16-bit (a median result); float images are copied as they are.
    image::cloneImage(z, picture.image, finished, ttFloat);
    color::applyWhiteBalance(z, *picture.image);
    const bool integerOutput = z.floatBits == 0;
    // A float image holds no black level; an integer one runs from its black (0 after -rescale).
    if (integerOutput) picture.black = curveBlack(z);
    // The curve reads every plane from its own black up to one common top, so that a neutral
    // stays neutral.
    // A float picture leaves at the developer's levels; the curve reads a 16-bit one from 0 to its
    // top whatever its scale, which it keeps, so that its samples stay as they were.
    if (!integerOutput) picture.scale = developerScale(z);
    takeOffBlackAndClip(z, *picture.image, picture.black, clippedFrom(z, finished), integerOutput, picture.scale);
    picture.display = color::displayParameters(z, *picture.image, z.exposureCompensation);
}

// The export: a float output's picture as it is, an integer one's through the display curve in
// 16 bits. The editor opens the edit file by its name; an -export file is moved into place only
// with the output DNG.
void exportPicture(ZaffrelIO& io, const Zaffrel& z, EditPicture& picture, bool edit)
{
    const dng_negative& reference = *z.referenceNegative;
    const bool integerOutput = z.floatBits == 0;
    std::unique_ptr<dng_replace_file>* hold = edit ? nullptr : &io.pendingExport;
    if (!integerOutput) {
        const dng_tiff_picture_info info = exportPictureInfo(z, {});
        io.writeTIFF(z.exportPath.Get(), &reference, *picture.image, &info, hold);
        return;
    }
    std::printf("Exporting \"%s\"...\n", z.exportPath.Get());
    const color::DisplayParameters& d = picture.display;
    // The curve maps the picture from 0 to its top (the span below) onto the samples; the profile
    // states each sample's level as the developer shows it where that top lies at or below the
    // DNG's white. Above it (highlights the balance lifts past white) the top is the profile's
    // white, and the whole picture opens that much darker. 1024 entries follow the curve's
    // inverse within 1.5e-5 of full scale for mid-points up to 0.8 (a median up to 0.6 of the top);
    // brighter ones flatten the curve in the shadows, where they stay within 2 %.
    const float top = d.minimum + d.range;
    const float topLevel = top > 1e-6f ? std::min(top * developerScale(z) / picture.scale, 1.0f) : 1.0f;
    const dng_tiff_picture_info info =
        exportPictureInfo(z, color::sampledInverseToneCurve(d.midPoint, kContrast, kBlend, 1024, topLevel));
    const float noBlack[3] = {0.0f, 0.0f, 0.0f};
    color::applyGamma(z, *picture.image, d.minimum, d.range, d.midPoint, kContrast, kBlend, noBlack);
    AutoPtr<dng_image> sixteen;
    image::cloneImage(z, sixteen, *picture.image, ttShort);
    io.writeTIFF(z.exportPath.Get(), &reference, *sixteen, &info, hold);
}

// On Windows the editor is looked for by name (Photoshop's program may hand the file to a copy
// that runs already, and end at once); elsewhere the wait ends with the program it started.
void runEditor(ZaffrelIO& io, const Zaffrel& z)
{
    EditorWaitSettings settings;
    if (!platform::kEditorFoundByName) {
        settings.editorName = platform::pathStem(z.editApplication.str());
        settings.editorIsTheProgramStarted = true;
    }
    std::printf("Running %s and waiting...\n", settings.editorName.c_str());
    platform::ProcessStart editor;
    const auto running = [&]() -> std::optional<bool> {
        if (platform::kEditorFoundByName) return platform::isProcessRunning("Photoshop.exe");
        return platform::childRunning(editor);
    };
    const EditorWaitResult waited = waitForEditor(z.importPath.str(), settings, running, [&] {
        editor = io.runCommand({z.editApplication, z.importPath}, false);
    });
    // After a timeout, or a "quit" concluded only from an unreadable process list, the
    // editor may still hold the file and save it later: leave it for the user.
    if (waited.end == EditorWaitEnd::Timeout || (waited.end == EditorWaitEnd::EditorQuit && !waited.editorSeen)) {
        const SdkString kept = (*io.convertedFiles)[0].release();
        std::printf("Keeping \"%s\"; the editor may still have it open.\n", kept.Get());
    }
}

// Reads the edited TIFF in the output's orientation into picture.image.
void readEditedPicture(ZaffrelIO& io, const Zaffrel& z, const dng_image& finished, uint32 orientation,
                       EditPicture& picture)
{
    std::printf("Importing \"%s\"...\n", z.importPath.Get());
    uint32 imported = 1;
    const auto accept = [&](const dng_tiff_image_shape& shape) {
        checkImportedShape(shape, orientation, finished, z.importPath.Get());
    };
    // A round trip through one file reads the export just written, not yet in its place.
    const bool roundTrip = io.pendingExport && platform::sameAbsoluteName(z.importPath.str(), z.exportPath.str());
    const char* source = roundTrip ? io.pendingExport->TempPath().c_str() : z.importPath.Get();
    bool found = false;
    try {
        found = io.readTIFF(picture.image, source, &imported, accept);
    } catch (const dng_exception& e) {
        // The reader says what is wrong ("Bad PlanarConfiguration"), not in which file; the
        // shape's refusal (100) names it already.
        if (e.ErrorCode() != dng_error_silent && e.ErrorCode() != dng_error_unknown)
            ReportError("Failed to read", z.importPath.Get());
        throw;
    }
    if (!found) ThrowProgramError(("Imported TIFF " + z.importPath.str() + " holds no image").c_str());
    if (imported != orientation) {
        // An editor that stood the picture upright in its pixels (and reset the tag) would
        // have it turned twice once the DNG's orientation applies: back to the DNG's layout.
        std::printf("Turning \"%s\" from orientation %u back to the output's %u\n", z.importPath.Get(),
                    (unsigned)imported, (unsigned)orientation);
        AutoPtr<dng_image> turned;
        image::reorient(z, turned, *picture.image, imported, orientation);
        picture.image.Reset(turned.Release());
    }
    checkImported(*picture.image, finished, z.importPath.Get());
}

// The edited picture taken back as the finished image: the display curve, the black and the
// white balance undone.
void takeBackEditedPicture(const Zaffrel& z, const EditPicture& picture, AutoPtr<dng_image>& image)
{
    image::cloneImage(z, image, *picture.image, ttFloat);
    const bool integerOutput = z.floatBits == 0;
    const color::DisplayParameters& d = picture.display;
    const float noBlack[3] = {0.0f, 0.0f, 0.0f};
    if (integerOutput) color::revertGamma(z, *image, d.minimum, d.range, d.midPoint, kContrast, kBlend, noBlack);
    putBackBlack(z, *image, picture.black, picture.scale);
    color::revertWhiteBalance(z, *image);
}

} // namespace

void ZaffrelIO::editImage(AutoPtr<dng_image>& image)
{
    Zaffrel& z = *owner;
    saveMask(z.outputPath.Get(), "edit-before", *image);
    const bool edit = !z.editApplication.IsEmpty();
    if (edit) {
        // Held as the run's own from the start: removed when the run ends, however it ends.
        resetTempFiles(1);
        const SdkString editFile = claimEditFile(z.outputPath);
        (*convertedFiles)[0].adopt(editFile);
        z.importPath = editFile;
        z.exportPath = editFile;
    } else if (z.importPath.IsEmpty() && z.exportPath.IsEmpty()) {
        return;
    }

    EditPicture picture;
    prepareEditPicture(z, *image, picture);
    // The TIFF stands as the DNG will: the same orientation, given as a tag over the same pixels.
    const uint32 orientation = orientOutput(*z.referenceNegative);
    if (!z.exportPath.IsEmpty()) exportPicture(*this, z, picture, edit);
    if (edit) runEditor(*this, z);
    if (!z.importPath.IsEmpty()) {
        readEditedPicture(*this, z, *image, orientation, picture);
        takeBackEditedPicture(z, picture, image);
    }
    saveMask(z.outputPath.Get(), "edit-after", *image);
}
