#include <cstdio>
#include <string>

#include "app/Zaffrel.h"
#include "app/parallelize.h"
#include "io/OutputRecord.h"
#include "io/OutputSteps.h"
#include "io/ZaffrelIO.h"
#include "sdk/dng/xmp_arrays.h"
#include "sdk/io/replace_file.h"
#include "sdk/write/image_writer.h"
#include "sdk/write/preview.h"

namespace {

// A low guess of the raw data's size in the file: exact for uncompressed samples, under what
// merged samples take when compressed (lossless JPEG of a 16-bit merge takes 1.2 to 1.6 bytes a
// sample; deflate leaves noisy floats at more than half their size). Nothing for JPEG XL, whose
// files are small.
uint64 likelyRawDataBytes(const dng_image& image, uint32 floatBits, bool uncompressed, bool jxl)
{
    const uint64 samples = (uint64)image.Width() * image.Height() * image.Planes();
    const uint64 stored = floatBits ? floatBits / 8 : image.PixelSize();
    if (uncompressed) return samples * stored;
    if (jxl) return 0;
    return floatBits ? samples * stored / 2 : samples;
}

// A 16-bit mosaic is final once it has its layout (only float samples are scaled and rounded
// later, and a mosaic is saved as it is): the negative takes it then, and the raw data's digest,
// the longest single pass of the writing, starts before the previews are prepared instead of
// after. The image lives on in the negative. False when the image is saved later.
bool startRawDigestEarly(const Zaffrel& z, dng_negative& negative, AutoPtr<dng_image>& image)
{
    if (z.floatBits != 0 || image->Planes() != 1 || !negative.HasMosaic()) return false;
    negative.SetRawImageToSave(image, z.blackLevel, 0);
    negative.StartRawDataUniqueID(*z.host);
    return true;
}

// The opcode lists as the output carries them (none under -rmprof, not lists 1 and 2 of an
// upscaled output), with the notes and warnings for what is left out: malformed lists 1 and 2
// go unmentioned where the output drops them whole anyway.
void settleOpcodeLists(const Zaffrel& z, bool mosaicOpcodesDropped, bool mosaicOpcodesApplied,
                       const ReferenceLeftOut& leftOut, dng_negative& negative)
{
    bool mosaicListsDropped = false;
    if (z.clearOpcodes) {
        negative.ClearOpcodeLists();
    } else {
        if (mosaicOpcodesApplied)
            std::printf("Note: opcode lists 1 and 2 applied to the frames' mosaics; left out of the linear output\n");
        else if (mosaicOpcodesDropped)
            std::printf("Note: opcode lists 1 and 2 left out of the linear output; none of their opcodes was applied "
                        "to the frames' mosaics\n");
        // Lists 1 and 2 still held (a linear reference's own, whatever was applied to a mosaic
        // flat field) address the input's pixel grid and colour sites; on the doubled image they
        // would correct the wrong pixels.
        if (z.superResolution > 1 && leftOut.heldMosaicLists) {
            negative.fOpcodeList[0].clear();
            negative.fOpcodeList[1].clear();
            mosaicListsDropped = true;
            std::printf(
                "Note: opcode lists 1 and 2 dropped (they describe the input's geometry, not the upscaled output)\n");
        }
    }
    if (!mosaicListsDropped)
        for (const std::string& warning : leftOut.mosaicListWarnings) std::printf("%s", warning.c_str());
    for (const std::string& warning : leftOut.otherWarnings) std::printf("%s", warning.c_str());
}

// The line names what the writer stores: -uncompressed before anything else, then the JPEG XL
// tiles prepared here, deflate for float samples (lossless JPEG holds integers only), lossless
// JPEG for 16-bit ones.
void chooseCompression(const Zaffrel& z, dng_negative& negative)
{
    const bool lossy = z.jxlDistance > 0.0f;
    if (z.uncompressed) std::printf("Writing uncompressed DNG...\n");
    else if (z.lossyJxl) std::printf("Writing %s JXL DNG...\n", lossy ? "lossy" : "lossless");
    else if (z.floatBits != 0) std::printf("Writing deflate compressed floating-point DNG...\n");
    else std::printf("Writing lossless JPEG compressed DNG...\n");
    // Tiles coded for an uncompressed output would be thrown away: the writer stores samples.
    if (!z.lossyJxl || z.uncompressed) return;
    dng_jxl_encode_settings settings;
    settings.distance = z.jxlDistance;
    const uint32 effort = (uint32)z.jxlEffort;
    settings.effort = effort == 0 ? 1u : (effort >= 9 ? 9u : effort);
    settings.decodeSpeed = 4;
    settings.lossless = false;
    settings.noParallelRunner = false;
    z.host->SetJxlEncodeSettings(&settings);
    negative.PrepareJXLCompressedData(*z.host, !lossy);
    // Stored, lossy tiles are other raw data than the samples digested so far.
    if (lossy) negative.RecomputeRawDataUniqueIDFromPreparedTiles();
}

// What run this is, for a later run that would replace the file or take it as an input: each
// input's identity, read in parallel (a DNG's RawDataUniqueID is a look at its header; without
// one, its raw data is digested).
void recordRun(const Zaffrel& z, dng_negative& negative)
{
    RunRecord record;
    record.inputCount = (uint32)z.inputPaths.size();
    record.inputs.resize(record.inputCount);
    // The files as given: a converted input's DNG is the run's own.
    parallelize(z, "identifyInputs", record.inputCount, [&](uint32 first, uint32 end) {
        for (uint32 i = first; i < end; ++i) {
            const SdkString& given = i < z.inputNames.size() ? z.inputNames[i] : z.inputPaths[i];
            record.inputs[i] = identifyInput(given.str()).value_or(InputIdentity{});
        }
    });
    putRunRecord(negative.Metadata().GetXMP(), record);
    negative.fDNGPrivateData = withoutRunRecord(negative.fDNGPrivateData);
}

void dropEditorSettings(dng_negative& negative)
{
    dng_xmp& xmp = negative.Metadata().GetXMP();
    for (const char* property : {"FilterList", "EnhanceDetailsRaw", "EnhanceDenoise", "EnhanceSuperResolution"})
        xmp.Remove(xmp_ns::kCRS, property);
}

} // namespace

uint32 ZaffrelIO::orientOutput(dng_negative& negative)
{
    const Zaffrel& z = *owner;
    if (z.orientation >= 1 && z.orientation <= 8) {
        negative.Metadata().SetBaseOrientation((uint32)z.orientation);
        // A stale tiff:Orientation would turn the picture back in readers that prefer the XMP.
        dng_xmp& xmp = negative.Metadata().GetXMP();
        if (dng_xmp_Has(xmp, xmp_ns::kTIFF, "Orientation")) xmp.SetString(xmp_ns::kTIFF, "Orientation", std::to_string(z.orientation).c_str());
    }
    return negative.Metadata().BaseOrientation();
}

void ZaffrelIO::writeOutputDNG(const char* path, dng_negative& negative, AutoPtr<dng_image>& image)
{
    Zaffrel& z = *owner;
    const bool demosaicedHere = demosaicedForOutput(z, negative);
    giveFinalLayout(*this, z, path, negative, image);
    // The merge's images are done with: the previews' images go into the blocks they leave
    // (the float accumulator's, for one) instead of fresh pages.
    z.host->ReuseKeptImageMemoryForAnySize();
    dng_image& raw = *image;
    const bool savedEarly = startRawDigestEarly(z, negative, image);

    std::printf("Writing \"%s\"...\n", path);
    // The file appears under its name only once it is complete; a failed write leaves an
    // existing file as it was. It is made now so that its pages are made beside the encoding.
    dng_replace_file file(path, 8192);
    file.Prefill(likelyRawDataBytes(raw, z.floatBits, z.uncompressed, z.lossyJxl));

    const double level = previewLevel(z);
    AutoPtr<dng_image> halfSize;
    std::function<void()> makeHalfSize = prepareHalfSize(z, negative, raw, halfSize, level);
    dng_image_writer writer;
    dng_preview_list previews;
    std::future<void> previewsMade = makePreviews(negative, previews, writer, halfSize, std::move(makeHalfSize));
    if (previewsMade.valid()) writer.SetPreviewsPending([&previewsMade] { previewsMade.get(); });

    const real32 floatScale = floatSampleScale(z, negative);
    storeSamples(z, negative, raw, floatScale, level);
    stateMergeNoise(z, negative, raw, floatScale, demosaicedHere);
    settleOpcodeLists(z, mosaicOpcodesDropped.load(), mosaicOpcodesApplied.load(), referenceLeftOut, negative);
    orientOutput(negative);

    saveMask(path, "final-output", raw);
    if (!savedEarly) {
        negative.SetRawImageToSave(image, z.blackLevel, z.floatBits);
        negative.StartRawDataUniqueID(*z.host);
    }
    chooseCompression(z, negative);
    recordRun(z, negative);
    dropEditorSettings(negative);

    writer.WriteDNG(*z.host, file.Stream(), negative, negative.Metadata(), &previews, DNGVersion(1, 7, 1, 0),
                    z.uncompressed, true);
    // The -export file and the output take their places together, once both are complete;
    // they are the run's result.
    if (pendingExport) dng_replace_file::CommitResult({pendingExport.get(), &file});
    else dng_replace_file::CommitResult({&file});
    pendingExport.reset();
}
