#include <cmath>
#include <cstdio>
#include <utility>
#include <vector>

#include "app/ExifExposure.h"
#include "app/Zaffrel.h"
#include "io/ZaffrelIO.h"
#include "sdk/dng/info.h"

namespace {

// Only the exposure fields are kept: the directories, tile tables and EXIF values of every
// input at once would grow with the number of inputs.
std::vector<dng_exif> readExposures(ZaffrelIO& io, const std::vector<SdkString>& paths)
{
    std::vector<dng_exif> exifs;
    for (const SdkString& path : paths) {
        dng_info info;
        io.parseDNG(path, info);
        exifs.push_back(std::move(info.fExif));
        exifs.back().fOtherEntries.clear();
        exifs.back().fMakerNote.clear();
    }
    return exifs;
}

void moveInputToFront(ZaffrelCtx& z, uint32 t)
{
    SdkString path = z.inputPaths[t];
    SdkString name = z.inputNames[t];
    z.inputPaths.erase(z.inputPaths.begin() + t);
    z.inputNames.erase(z.inputNames.begin() + t);
    z.inputPaths.insert(z.inputPaths.begin(), path);
    z.inputNames.insert(z.inputNames.begin(), name);
}

} // namespace

void ZaffrelIO::orderInputsByTarget()
{
    if (targetChoice.done) return;
    targetChoice.done = true;
    Zaffrel& z = *owner;
    const uint32 N = (uint32)z.inputPaths.size();
    TargetChoice& choice = targetChoice;
    choice.allEqual = true;
    choice.sumOfExposures = 0.0f;
    choice.sumOfLog2Exposures = 0.0f;
    uint32 t = (z.targetIndex >= 1 && z.targetIndex < (int32)N) ? (uint32)z.targetIndex : 0;
    choice.reason = TargetChoice::None;
    const bool automatic = z.targetIndex == -1 && !z.rescale;

    const std::vector<dng_exif> exifs = readExposures(*this, z.inputPaths);
    choice.stated = exif::statedFields(exifs);
    z.comparedFields = exif::comparedFields(choice.stated);
    std::vector<double> compensation(N);
    std::vector<float> weighted(N);
    for (uint32 i = 0; i < N; ++i) {
        const dng_exif& exif = exifs[i];
        compensation[i] = exif.fExposureBiasValue.d ? std::fabs(exif.fExposureBiasValue.As_real64()) : 0.0;
        weighted[i] = exif::exposureTimesISO(exif, z.comparedFields);
        if (automatic) {
            if (compensation[t] > compensation[i]) {
                t = i;
                choice.reason = TargetChoice::Bracket;
            } else if (compensation[i] == compensation[t] && weighted[t] > weighted[i]) {
                t = i;
                choice.reason = TargetChoice::Different;
            }
        }
        if (i > 0 && !(weighted[i] == weighted[i - 1])) choice.allEqual = false;
        const float e = exif::exposure(exif, z.comparedFields);
        choice.sumOfExposures += e;
        choice.sumOfLog2Exposures += std::log2(e);
    }
    // Frames of which only some state a time have exposures the tags cannot compare, which is
    // not to say equal: each keeps its clipped highlights out, as in a bracket.
    if (choice.stated.time != 0 && choice.stated.time < N) choice.allEqual = false;
    if (t != 0) moveInputToFront(z, t);
}

void ZaffrelIO::chooseTargetExposure(float* sumOfExposures, float* sumOfLog2Exposures, bool* allEqual)
{
    Zaffrel& z = *owner;
    orderInputsByTarget();
    *sumOfExposures = targetChoice.sumOfExposures;
    *sumOfLog2Exposures = targetChoice.sumOfLog2Exposures;
    *allEqual = targetChoice.allEqual;
    const auto reason = targetChoice.reason;
    const exif::StatedFields& stated = targetChoice.stated;
    if (stated.time != 0 && stated.time < stated.frames)
        std::printf("*** Some inputs have no exposure time; ignoring exposure times and apertures for all inputs.\n");
    else if (stated.aperture != 0 && stated.aperture < stated.frames)
        std::printf("*** Some inputs have no aperture (FNumber); ignoring apertures for all inputs.\n");
    if (!z.comparedFields.iso) std::printf("*** Some inputs have no ISO value; ignoring ISO for all inputs.\n");
    if (reason == TargetChoice::Bracket)
        std::printf("*** Exposure bracking detected. Setting target exposure to camera meter recommended exposure. "
                    "Override with -target <index>.\n");
    else if (reason == TargetChoice::Different)
        std::printf("*** Images with different exposure values detected. Setting target exposure to lowest exposure "
                    "to avoid clipping. Override with -target <index>.\n");
}
