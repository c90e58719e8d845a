#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>
#include <vector>

#include "analysis/exposure.h"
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

// Frames whose measured levels span less than this (in stops) are taken for frames of one
// exposure whose light changed a little, not for a bracket (whose steps are a third of a stop or more,
// so that three frames span at least two thirds).
constexpr double kBracketSpan = 0.5;

// Each input's exposure measured from its samples against the first input's (which is 1), by
// the method the merge measures a frame's with; empty where a frame cannot be compared with the
// first (its load in the merge then says why). Two frames are held at a time.
std::vector<float> measureExposures(ZaffrelIO& io, const Zaffrel& z, int32 method)
{
    AutoPtr<dng_negative> first, frame;
    io.loadSamples(z.inputPaths[0].Get(), first);
    const dng_image* a = first->Stage2Image();
    std::vector<float> measured{1.0f};
    for (size_t i = 1; i < z.inputPaths.size(); ++i) {
        io.loadSamples(z.inputPaths[i].Get(), frame);
        const dng_image* b = frame->Stage2Image();
        if (!a || !b || !(a->Bounds() == b->Bounds()) || a->Bounds().t != 0 || a->Bounds().l != 0 ||
            a->Planes() != b->Planes() || (a->Planes() != 1 && a->Planes() != 3) || a->PixelType() != ttShort ||
            b->PixelType() != ttShort)
            return {};
        const float scale = exposure::computeExposureBy(z, method, *a, *b, 1.0f, dng_point(0, 0), z.inputNames[i].Get(),
                                                        first->Stage3BlackLevel(), frame->Stage3BlackLevel());
        measured.push_back(std::isfinite(scale) && scale > 0.0f ? 1.0f / scale : 1.0f);
    }
    return measured;
}

// The exposures of inputs that state no exposure time, where their samples tell a bracket:
// empty for frames of one exposure, which merge as they always did.
std::vector<float> bracketByLevels(ZaffrelIO& io, const Zaffrel& z, int32 method)
{
    std::vector<float> measured = measureExposures(io, z, method);
    if (measured.empty()) return measured;
    const auto [darkest, brightest] = std::minmax_element(measured.begin(), measured.end());
    if (!(std::log2((double)*brightest / (double)*darkest) >= kBracketSpan)) measured.clear();
    return measured;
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
    // Frames of which none states a time (files from converters that drop the EXIF record) may
    // be a bracket all the same: their samples tell. A bracket's measured exposures then stand in
    // for the missing ones, in the weights, the highlight masks and the choice of target, as the
    // stated times of a bracket would.
    // The extremes compare the frames by their stated exposures alone (-exposureMethod 1, set for
    // them): theirs are measured by the default method. -exposureMethod 1 asked for otherwise
    // keeps the tags' word.
    choice.measured.clear();
    const bool extremes = z.blendMode == kBlendMinimum || z.blendMode == kBlendMaximum;
    const int32 method = extremes ? (int32)kExposureWeightedMedian : z.exposureMethod;
    if (choice.allEqual && choice.stated.time == 0 && N > 1 && method != kExposureExif)
        choice.measured = bracketByLevels(*this, z, method);
    if (!choice.measured.empty()) {
        choice.allEqual = false;
        choice.sumOfExposures = 0.0f;
        choice.sumOfLog2Exposures = 0.0f;
        for (const float e : choice.measured) {
            choice.sumOfExposures += e;
            choice.sumOfLog2Exposures += std::log2(e);
        }
        // Frames that state no compensation either: the darkest keeps the highlights.
        if (automatic && choice.reason != TargetChoice::Bracket) {
            t = (uint32)(std::min_element(choice.measured.begin(), choice.measured.end()) - choice.measured.begin());
            if (t != 0) choice.reason = TargetChoice::Different;
        }
        std::rotate(choice.measured.begin(), choice.measured.begin() + t, choice.measured.begin() + t + 1);
    }
    if (t != 0) moveInputToFront(z, t);
    z.measuredExposures = choice.measured;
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
    if (!targetChoice.measured.empty()) {
        const auto [darkest, brightest] = std::minmax_element(targetChoice.measured.begin(), targetChoice.measured.end());
        std::printf("*** No input states an exposure time, and their samples' levels span %.2f EV: merged as a "
                    "bracket, by the exposures measured from them.\n",
                    std::log2((double)*brightest / (double)*darkest));
    }
    if (reason == TargetChoice::Bracket)
        std::printf("*** Exposure bracking detected. Setting target exposure to camera meter recommended exposure. "
                    "Override with -target <index>.\n");
    else if (reason == TargetChoice::Different)
        std::printf("*** Images with different exposure values detected. Setting target exposure to lowest exposure "
                    "to avoid clipping. Override with -target <index>.\n");
}
