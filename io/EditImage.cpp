#include <array>
#include <cstdio>
#include <string>

#include "analysis/statistics.h"
#include "app/Zaffrel.h"
#include "imageops/color_wb.h"
#include "imageops/image_geometry.h"
#include "imageops/orientation.h"
#include "imageops/tone_curve.h"
#include "io/EditorWait.h"
#include "io/ZaffrelIO.h"
#include "platform/process_list.h"

namespace {

constexpr float kContrast = 3.0f;
constexpr float kBlend = 0.5f;

// The output path without its extension, followed by "Tmp.TIFF".
SdkString editFileName(const SdkString& outputPath)
{
    std::string path = outputPath.str();
    const size_t dot = path.rfind('.');
    const size_t sep = path.find_last_of("/\\");
    if (dot != std::string::npos && (sep == std::string::npos || dot > sep)) path.resize(dot);
    return SdkString(path + "Tmp.TIFF");
}

// The edited file must be the exported picture: same size, three planes, a sample type the
// float conversion knows.
void checkImported(const dng_image& imported, const dng_image& finished, const char* path)
{
    const uint32 type = imported.PixelType();
    if (imported.Width() == finished.Width() && imported.Height() == finished.Height() &&
        imported.Planes() == finished.Planes() && (type == ttByte || type == ttShort || type == ttFloat))
        return;
    char detail[1024];
    std::snprintf(detail, sizeof(detail),
                  "Imported TIFF %s is %ux%u with %u planes of type %u; expected %ux%u with %u planes of 8-bit, "
                  "16-bit or float samples",
                  path, (unsigned)imported.Width(), (unsigned)imported.Height(), (unsigned)imported.Planes(),
                  (unsigned)type, (unsigned)finished.Width(), (unsigned)finished.Height(),
                  (unsigned)finished.Planes());
    ThrowProgramError(detail);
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

} // namespace

void ZaffrelIO::editImage(AutoPtr<dng_image>& image)
{
    Zaffrel& z = *owner;
    saveMask(z.outputPath.Get(), "edit-before", *image);

    const bool edit = !z.editApplication.IsEmpty();
    if (edit) {
        const SdkString editFile = editFileName(z.outputPath);
        z.importPath = editFile;
        z.exportPath = editFile;
    } else if (z.importPath.IsEmpty() && z.exportPath.IsEmpty()) {
        return;
    }

    // The statistics read float samples, so the copy is float even when the finished image is
    // 16-bit (a median result); float images are copied as they are.
    AutoPtr<dng_image> work;
    image::cloneImage(z, work, *image, ttFloat);
    color::applyWhiteBalance(z, *work);
    const color::DisplayParameters d = color::displayParameters(z, *work, z.exposureCompensation);
    const bool integerOutput = z.floatBits == 0;
    const std::array<float, 3> black = curveBlack(z);
    // The TIFF stands as the DNG will: the same orientation, given as a tag over the same pixels.
    dng_negative& reference = *z.referenceNegative;
    const uint32 orientation = orientOutput(reference);

    if (!z.exportPath.IsEmpty()) {
        if (!integerOutput) {
            writeTIFF(z.exportPath.Get(), &reference, *work);
        } else {
            std::printf("Exporting \"%s\"...\n", z.exportPath.Get());
            color::applyGamma(z, *work, d.minimum, d.range, d.midPoint, kContrast, kBlend, black.data());
            AutoPtr<dng_image> sixteen;
            image::cloneImage(z, sixteen, *work, ttShort);
            writeTIFF(z.exportPath.Get(), &reference, *sixteen);
        }
    }

    if (edit) {
        resetTempFiles(1);
        (*convertedFiles)[0].assign(z.importPath);
        std::printf("Running Photoshop and waiting...\n");
        const EditorWaitResult waited = waitForEditor(
            z.importPath.str(), EditorWaitSettings(), [] { return platform::isProcessRunning("Photoshop.exe"); },
            [&] { runCommand({z.editApplication, z.importPath}, false); });
        // After a timeout, or a "quit" concluded only from an unreadable process list, the
        // editor may still hold the file and save it later: leave it for the user.
        if (waited.end == EditorWaitEnd::Timeout || (waited.end == EditorWaitEnd::EditorQuit && !waited.editorSeen)) {
            const SdkString kept = (*convertedFiles)[0].release();
            std::printf("Keeping \"%s\"; the editor may still have it open.\n", kept.Get());
        }
    }

    if (!z.importPath.IsEmpty()) {
        std::printf("Importing \"%s\"...\n", z.importPath.Get());
        uint32 imported = 1;
        if (!readTIFF(work, z.importPath.Get(), &imported)) ThrowProgramError("Imported TIFF holds no image");
        if (imported != orientation) {
            // An editor that stood the picture upright in its pixels (and reset the tag) would
            // have it turned twice once the DNG's orientation applies: back to the DNG's layout.
            std::printf("Turning \"%s\" from orientation %u back to the output's %u\n", z.importPath.Get(),
                        (unsigned)imported, (unsigned)orientation);
            AutoPtr<dng_image> turned;
            image::reorient(z, turned, *work, imported, orientation);
            work.Reset(turned.Release());
        }
        checkImported(*work, *image, z.importPath.Get());
        image::cloneImage(z, image, *work, ttFloat);
        if (integerOutput)
            color::revertGamma(z, *image, d.minimum, d.range, d.midPoint, kContrast, kBlend, black.data());
        color::revertWhiteBalance(z, *image);
    }

    saveMask(z.outputPath.Get(), "edit-after", *image);
}
