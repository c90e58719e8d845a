#include <array>
#include <cstdio>
#include <filesystem>
#include <new>
#include <string>

#include "analysis/pdaf_repair.h"
#include "analysis/pdaf_simulate.h"
#include "app/Zaffrel.h"
#include "imageops/bayer.h"
#include "imageops/color_wb.h"
#include "imageops/upscale.h"
#include "io/ColourErrors.h"
#include "io/ZaffrelIO.h"
#include "platform/paths.h"
#include "sdk/dng/file_kind.h"
#include "sdk/dng/info.h"
#include "sdk/dng/opcode_apply.h"
#include "sdk/tiff/tags.h"
#include "app/FrameLayout.h"

namespace {

// Keeps the status of an unsupported DNG but names the cause: "DNG version is unsupported"
// would send the user looking at the wrong thing.
[[noreturn]] void refuseFloatingPoint(const char* path)
{
    ReportError("Floating-point raw data is not supported as an input", path);
    Throw_dng_error(dng_error_unsupported_dng, nullptr, true);
}

// Memory that ran out in a buffer of the load, which says nothing of the file by itself.
[[noreturn]] void refuseForMemory(const char* path)
{
    ReportError(ErrorCodeMessage(dng_error_memory), path);
    Throw_dng_error(dng_error_memory, nullptr, true);
}

// The reader's own messages say what is wrong, not in which file: a line naming it follows.
template <typename F>
void namingTheFile(const char* path, F&& read)
{
    try {
        read();
    } catch (const dng_exception& e) {
        if (e.ErrorCode() != dng_error_silent) ReportError("Failed to read", path);
        throw;
    } catch (const std::bad_alloc&) {
        refuseForMemory(path);
    }
}

// The status stays that of a file that is not a DNG; the text says what the file is instead, so
// that the photographer knows whether to convert it or whether it was given by mistake.
[[noreturn]] void refuseNonDng(dng_stream& stream, const dng_info& info, const char* path)
{
    const FileDescription d = DescribeNonDng(stream, info);
    std::string detail = std::string(path) + ": " + d.what;
    switch (d.kind) {
    case FileKind::cameraRaw: detail += ", not a DNG; convert it to DNG first"; break;
    case FileKind::tiffWithoutDngVersion:
        detail += ", not a DNG; if it is a camera's raw file, convert it to DNG first";
        break;
    case FileKind::image: detail += ", not a raw DNG; zaffrel merges raw photographs in DNG files"; break;
    case FileKind::damagedDng: break;
    case FileKind::other: detail += ", not a DNG"; break;
    }
    ThrowReadFile(detail.c_str());
}

void parseAndCheck(dng_host& host, dng_stream& stream, dng_info& info, const SdkString& path)
{
    namingTheFile(path.Get(), [&] {
        info.Parse(host, stream);
        info.PostParse(host);
    });
    if (!info.IsValidDNG()) refuseNonDng(stream, info, path.Get());
}

// Applies opcode list 1 or 2 (index 0 or 1) of a negative to its mosaic as a reader would and
// says what could not be applied. True when any of its opcodes was applied.
bool applyMosaicOpcodes(dng_host& host, const char* path, dng_negative& negative, uint32 index, dng_image& image,
                        const dng_opcode_levels& levels)
{
    const std::vector<uint8>& list = negative.fOpcodeList[index];
    if (list.empty()) return false;
    const dng_opcode_list_result r =
        ApplyMosaicOpcodeList(host, list, image, levels, negative.GetMosaicInfo() && negative.GetMosaicInfo()->IsBayer2x2());
    if (!r.wellFormed)
        std::printf("*** Opcode list %u of \"%s\" is malformed; not applied to its mosaic\n", index + 1, path);
    if (!r.bounded)
        std::printf("*** Opcode list %u of \"%s\" asks for more work than any camera's (%s); not applied to its "
                    "mosaic\n",
                    index + 1, path, DescribeOpcodeListWork(r.work).c_str());
    for (const std::string& name : r.leftOut)
        std::printf("*** %s in opcode list %u of \"%s\" cannot be applied to a mosaic; left out\n", name.c_str(),
                    index + 1, path);
    return !r.applied.empty();
}

// Reads the file's raw image as linear samples (stage 2). Opcode lists 1 and 2 address the
// mosaic's sites, and a reader applies them before it demosaics: a linear output gets list 1
// applied here, list 2 by the caller, and carries none of them. True when it does;
// list1Applied says whether any opcode of list 1 was.
bool readLinearSamples(bool opcodesOnMosaic, dng_host& host, const char* path, dng_negative& negative,
                       bool& list1Applied)
{
    dng_file_stream stream(path, false, 8192);
    dng_info info;
    parseAndCheck(host, stream, info, SdkString(path));
    bool mosaicOpcodes = false;
    namingTheFile(path, [&] {
        negative.Parse(host, stream, info);
        negative.PostParse(host, stream, info);
        mosaicOpcodes = opcodesOnMosaic && negative.HasMosaic() &&
                        (!negative.fOpcodeList[0].empty() || !negative.fOpcodeList[1].empty());
        // Most files are linearised as they are decoded; the others in a second step, and those
        // whose stored samples list 1 corrects.
        if ((mosaicOpcodes && !negative.fOpcodeList[0].empty()) || !negative.ReadStage2Image(host, stream, info))
            negative.ReadStage1Image(host, stream, info);
    });
    if (info.HasEnhancedImage()) ThrowUnsupportedDNG(path);
    list1Applied = false;
    if (dng_image* s1 = negative.Stage1Image(); s1 && mosaicOpcodes && s1->PixelType() != ttFloat)
        list1Applied =
            applyMosaicOpcodes(host, path, negative, 0, *s1, {0.0, (real64)MaxValueForPixelType(s1->PixelType())});
    namingTheFile(path, [&] {
        if (negative.Stage1Image()) negative.BuildStage2Image(host);
    });
    // Nothing reads the stored samples once they are linearised.
    negative.ClearStage1();
    return mosaicOpcodes;
}

void refuseOtherThanSixteenBit(const char* path, const dng_image* stage2, const dng_image* stage3)
{
    if ((stage2 && stage2->PixelType() == ttFloat) || (stage3 && stage3->PixelType() == ttFloat))
        refuseFloatingPoint(path);
    if ((stage2 && stage2->PixelType() != ttShort) || (stage3 && stage3->PixelType() != ttShort))
        ThrowUnsupportedDNG(path);
}

// The IR PDAF banding simulated and repaired on the mosaic; true when a repair was made.
bool treatBanding(const ZaffrelCtx& z, const char* path, dng_negative& negative)
{
    if (!negative.Stage2Image() || !negative.HasMosaic() || !negative.GetMosaicInfo()->IsBayer2x2()) {
        if (z.irPdafRepair) std::printf("*** Skipping IR PDAF repair for \"%s\" (no bayer mosaic data)\n", path);
        return false;
    }
    AutoPtr<dng_image> stage2(negative.TakeStage2Image());
    if (z.irPdafSimulate) pdaf::simulateBanding(z, *stage2, negative.Stage3BlackLevel());
    const bool repaired = z.irPdafRepair && pdaf::repairBanding(z, path, *stage2, negative.Stage3BlackLevel());
    negative.SetStage2Image(stage2);
    return repaired;
}

// The demosaiced image (stage 3) of a mosaic the run demosaics as it loads, or of a linear file.
void makeStage3(const ZaffrelCtx& z, dng_host& host, const char* path, dng_negative& negative, bool demosaic,
                bool keepMosaic)
{
    if (!negative.HasMosaic()) {
        if (negative.Stage2Image()) negative.BuildStage3Image(host);
        return;
    }
    if ((demosaic || z.demosaicedProcessing) && !keepMosaic && negative.Stage2Image()) {
        AutoPtr<dng_image> stage3;
        bayer::demosaic(z, path, stage3, *negative.Stage2Image(), 0, bayerRedSite(negative, path));
        negative.SetStage3Image(stage3);
    }
}

// The reference's crop, white balance and black level, which the merge, the output and the
// debug images take.
void recordReference(Zaffrel& z, const dng_negative& reference, dng_rect& cropInput, dng_rect& cropOutput)
{
    cropInput = reference.DefaultCropArea();
    cropOutput = cropInput;
    std::array<double, 3> wb{};
    namingTheColourSource(z.inputNames[0].Get(), [&] { wb = color::getWhiteBalance(z, reference); });
    for (int c = 0; c < 3; ++c) z.wbNeutral[c] = (float)wb[c];
    z.blackLevel = reference.Stage3BlackLevel();
    for (int c = 0; c < 3; ++c) z.blackInNeutralUnits[c] = ((float)z.blackLevel / 65535.0f) / z.wbNeutral[c];
    std::printf("Black Level %d -> (%.2f, %.2f, %.2f)\n", (int)z.blackLevel, (double)z.blackInNeutralUnits[0],
                (double)z.blackInNeutralUnits[1], (double)z.blackInNeutralUnits[2]);
    if (z.superResolution == 2) {
        const dng_rect& c = cropInput;
        cropOutput = dng_rect(SafeInt32Mult(c.t, 2), SafeInt32Mult(c.l, 2), SafeInt32Mult(c.b, 2), SafeInt32Mult(c.r, 2));
    }
}

void saveInputImage(ZaffrelIO& io, const std::string& outputPath, int32 fileIndex, const dng_image& frame)
{
    std::string name = platform::pathStem(outputPath);
    name += fileIndex == 0 ? std::string("_input.DNG") : "_input_" + std::to_string(fileIndex) + ".DNG";
    io.saveMask(name.c_str(), "input", frame);
}

// The default crop of a frame doubled on loading. The user crop is kept: it is stated as
// fractions of the default crop, which doubles with the image, so the same fractions frame the
// same part of the picture.
void doubleDefaultCrop(dng_negative& negative)
{
    const dng_rect crop = negative.DefaultCropArea();
    const int64 t = 2 * (int64)crop.t, l = 2 * (int64)crop.l, b = 2 * (int64)crop.b, r = 2 * (int64)crop.r;
    auto side = [](int64 lo, int64 hi, const char* what) {
        const int64 d = hi - lo;
        if (d > 0xFFFFFFFFll || lo < 0 || hi > 0xFFFFFFFFll) ThrowProgramError(what);
        return d > 0 ? (uint32)d : 0u;
    };
    const uint32 w = side(l, r, "Overflow computing rectangle width");
    const uint32 h = side(t, b, "Overflow computing rectangle height");
    const dng_urational oh((uint32)l, 1), ov((uint32)t, 1), sh(w, 1), sv(h, 1);
    negative.SetDefaultCropOrigin(oh, ov);
    negative.SetDefaultCropSize(sh, sv);
    if (!negative.HasRawDefaultCrop()) negative.SetRawDefaultCrop(oh, ov, sh, sv);
    negative.ResetDefaultFinalSize();
}

} // namespace

void ZaffrelIO::parseDNG(const SdkString& path, dng_info& info)
{
    dng_file_stream stream(path.Get(), false, 8192);
    parseAndCheck(*owner->host, stream, info, path);
}

// Whatever step of the load runs out of memory, the error names the file.
void ZaffrelIO::loadNegative(const char* path, AutoPtr<dng_negative>& out, bool demosaic, bool keepMosaic)
try {
    Zaffrel& z = *owner;
    dng_host& host = *z.host;
    const dng_memory_subject subject(path);
    AutoPtr<dng_negative> negative(host.Make_dng_negative());
    bool applied = false;
    const bool mosaicOpcodes =
        readLinearSamples(z.linearOutput && !z.remosaicOutput && !z.clearOpcodes, host, path, *negative, applied);
    // The banding repair and the demosaic address 16-bit samples: other data is refused first.
    refuseOtherThanSixteenBit(path, negative->Stage2Image(), nullptr);
    if (mosaicOpcodes) {
        if (dng_image* s2 = negative->Stage2Image())
            applied = applyMosaicOpcodes(host, path, *negative, 1, *s2, {(real64)negative->Stage3BlackLevel(), 65535.0}) ||
                      applied;
        negative->fOpcodeList[0].clear();
        negative->fOpcodeList[1].clear();
        mosaicOpcodesDropped.store(true);
        if (applied) mosaicOpcodesApplied.store(true);
    }
    if ((z.irPdafRepair || z.irPdafSimulate) && treatBanding(z, path, *negative)) anyPdafRepaired.exchange(true);
    makeStage3(z, host, path, *negative, demosaic, keepMosaic);
    refuseOtherThanSixteenBit(path, negative->Stage2Image(), negative->Stage3Image());
    if (!demosaic && !z.demosaicedProcessing && !negative->HasMosaic()) {
        std::string text = std::string("\"") + path +
                           "\" is a linear (demosaiced) DNG with no mosaic data. Use -demosaic to process it.";
        if (text.size() > 1023) text.resize(1023);
        ThrowProgramError(text.c_str());
    }
    out.Reset(negative.Release());
} catch (const std::bad_alloc&) {
    refuseForMemory(path);
}

void ZaffrelIO::loadSamples(const char* path, AutoPtr<dng_negative>& out)
try {
    dng_host& host = *owner->host;
    const dng_memory_subject subject(path);
    AutoPtr<dng_negative> negative(host.Make_dng_negative());
    bool applied = false;
    readLinearSamples(false, host, path, *negative, applied);
    refuseOtherThanSixteenBit(path, negative->Stage2Image(), nullptr);
    out.Reset(negative.Release());
} catch (const std::bad_alloc&) {
    refuseForMemory(path);
}

void ZaffrelIO::preloadDNG(uint32 i)
{
    Zaffrel& z = *owner;
    const uint32 D = (uint32)z.darkPaths.size();
    const uint32 N = (uint32)z.inputPaths.size();
    // The first input to load is the target: choosing it later would load a file only to drop it.
    if (i == D && i < D + N) orderInputsByTarget();
    if (i < D + N) {
        const std::string path = i < D ? z.darkPaths[i].str() : z.inputPaths[i - D].str();
        // A dark frame holds the sensor's own pattern (hot pixels, glow): it is taken from the
        // mosaic before anything interpolates or moves the samples, so dark frames and the inputs of
        // a run with dark frames stay mosaics until the hand-over.
        const bool keepMosaic = D > 0;
        preloadPool.enqueue([this, path, keepMosaic](int32) {
            markPreloadThread();
            loadNegative(path.c_str(), preloadedNegative, false, keepMosaic);
        });
    } else if (i == D + N && z.flatField) {
        preloadPool.enqueue([this](int32) {
            flatFieldPool.waitAll("flatfield-dng");
            const std::string path = owner->flatFieldPath.str();
            loadNegative(path.c_str(), preloadedNegative, true);
        });
    } else {
        preloadedNegative.Reset();
    }
}

void ZaffrelIO::getNegative(int32 fileIndex, AutoPtr<dng_negative>& negative, bool demosaic,
                            const std::function<void(dng_negative&)>& beforeNextLoad)
{
    Zaffrel& z = *owner;
    const bool useStage3 = demosaic || z.demosaicedProcessing;
    AutoPtr<dng_image> upscaleHolder;
    if (z.superResolution > 1 && !demosaic && negative)
        upscaleHolder.Reset(useStage3 ? negative->TakeStage3Image() : negative->TakeStage2Image());

    preloadPool.waitAll("preloadDNG");
    if (!preloadedNegative) ThrowProgramError("Call to getNegative without preloadDNG");
    negative.Reset(preloadedNegative.Release());

    const uint32 D = (uint32)z.darkPaths.size();
    const uint32 N = (uint32)z.inputPaths.size();
    const uint32 fi = (uint32)fileIndex;
    // The reference data are read by the debug hook on the preload thread: record them before
    // the next load is queued. They are the reference input's, also in runs with dark frames: a
    // dark frame's neutral is whatever the camera metered on black, and its crop and colour
    // profile need not be the picture's.
    if (fi == D) {
        recordReference(z, *negative, referenceCropInput, referenceCropOutput);
        referenceLeftOut = dropMalformedPassThroughs(z, *negative, z.inputNames[0].Get());
    }
    if (beforeNextLoad) beforeNextLoad(*negative);
    preloadDNG((uint32)fileIndex + 1);

    // Dark frames are subtracted at their own size, before the inputs are doubled.
    if (D > 0 && fi >= D && fi < D + N) z.removeDarkFrame(*negative, fi - D);

    dng_image* frame = useStage3 ? negative->Stage3Image() : negative->Stage2Image();
    if (isMaskSelected("input") && frame) saveInputImage(*this, z.outputPath.str(), fileIndex, *frame);

    if (z.superResolution > 1 && z.superResolution != 2) ThrowProgramError("Only 2x super resolution is currently supported");
    if (z.superResolution == 1 || !frame || fi < D) return;

    image::fastDoubleImage(z, upscaleHolder, *frame, 0);
    const SdkString filePath = fi < D ? z.darkPaths[fi] : (fi < D + N ? z.inputPaths[fi - D] : z.flatFieldPath);
    saveMask(filePath.Get(), "input-big", *upscaleHolder);
    if (useStage3) negative->SetStage3Image(upscaleHolder);
    else negative->SetStage2Image(upscaleHolder);
    doubleDefaultCrop(*negative);
}

void ZaffrelIO::checkLinearInput()
{
    Zaffrel& z = *owner;
    if (z.demosaicedProcessing || z.pixelShift || z.inputPaths.empty()) return;
    if (isLinearDNG(z.inputPaths[0])) {
        std::printf("Input is a linear (demosaiced) DNG. Enabling demosaiced processing.\n");
        z.demosaicedProcessing = true;
        z.linearOutput = true;
    }
}

bool ZaffrelIO::isLinearDNG(const SdkString& path)
{
    dng_info info;
    parseDNG(path, info);
    return info.MainIFD() && info.MainIFD()->fPhotometricInterpretation == piLinearRaw;
}
