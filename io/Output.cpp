#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/FrameLayout.h"
#include "app/Zaffrel.h"
#include "app/parallelize.h"
#include "imageops/bayer.h"
#include "imageops/bayer_noise.h"
#include "imageops/image_geometry.h"
#include "imageops/shrink.h"
#include "io/OutputRecord.h"
#include "io/ZaffrelIO.h"
#include "sdk/codec/codecs.h"
#include "sdk/dng/gain_table_map.h"
#include "sdk/dng/opcode_list.h"
#include "sdk/dng/xmp_arrays.h"
#include "sdk/io/replace_file.h"
#include "sdk/tiff/tags.h"
#include "sdk/write/image_writer.h"
#include "sdk/write/preview.h"

namespace {

// The whole image is one contiguous block of samples (host-made, origin at 0, 0).
template <typename F>
void forEachFloatSample(dng_image& image, F f)
{
    real32* p = static_cast<real32*>(image.Buffer().fData);
    const uint64 n = (uint64)image.Height() * (uint64)image.Buffer().fRowStep;
    for (uint64 i = 0; i < n; ++i) p[i] = f(p[i]);
}

// The same on the main pool, in bands of whole rows (the rows lie one after another).
template <typename F>
void forEachFloatSampleInParallel(const ZaffrelCtx& ctx, const char* label, dng_image& image, F f)
{
    real32* p = static_cast<real32*>(image.Buffer().fData);
    const uint64 rowSamples = (uint64)image.Buffer().fRowStep;
    parallelize(ctx, label, image.Height(), [p, rowSamples, f](uint32 begin, uint32 end) {
        for (uint64 i = begin * rowSamples, e = end * rowSamples; i < e; ++i) p[i] = f(p[i]);
    });
}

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

void ZaffrelIO::writeOutputDNG(AutoPtr<dng_image>& image)
{
    Zaffrel& z = *owner;
    dng_host& host = *z.host;
    dng_negative& negative = *z.referenceNegative;
    const char* path = z.outputPath.Get();
    const uint32 outType = z.floatBits ? ttFloat : ttShort;

    // Three planes that our demosaic made from the inputs' mosaics (of the frames as they were
    // loaded, or of the merge here): each plane mixes the noise of every colour's samples.
    const bool demosaicedHere = negative.HasMosaic() && !z.remosaicOutput && !z.pixelShift &&
                                (z.linearOutput || z.demosaicedProcessing);
    if (z.remosaicOutput) {
        AutoPtr<dng_image> temp;
        image::cloneImage(z, temp, *image, outType);
        bayer::remosaic(z, image, *temp);
        temp.Reset();
        saveMask(path, "final-remosaic", *image);
        negative.SetBayerRGGB();
    } else {
        if (z.linearOutput) {
            if (image->Planes() == 1) {
                AutoPtr<dng_image> source16;
                const dng_image* source = image.Get();
                if (image->PixelType() != ttShort) {
                    image::cloneImage(z, source16, *image, ttShort);
                    source = source16.Get();
                }
                AutoPtr<dng_image> demosaiced;
                bayer::demosaic(z, path, demosaiced, *source, 0, bayerRedSite(negative, path));
                image.Reset(demosaiced.Release());
            }
            negative.ClearMosaicInfo();
        }
        if (image->PixelType() != outType) {
            AutoPtr<dng_image> converted;
            image::cloneImage(z, converted, *image, outType);
            image.Reset(converted.Release());
        }
    }

    // The merge's images are done with: the previews' images go into the blocks they leave
    // (the float accumulator's, for one) instead of fresh pages.
    host.ReuseKeptImageMemoryForAnySize();

    // A 16-bit mosaic is final from here on (only float samples are scaled and rounded below,
    // and a mosaic is saved as it is): the negative takes it now, and the raw data's digest, the
    // longest single pass of the writing, starts before the previews are prepared instead of
    // after. The image lives on in the negative.
    dng_image& raw = *image;
    const bool savedEarly = z.floatBits == 0 && raw.Planes() == 1 && negative.HasMosaic();
    if (savedEarly) {
        negative.SetRawImageToSave(image, z.blackLevel, 0);
        negative.StartRawDataUniqueID(host);
    }

    std::printf("Writing \"%s\"...\n", path);
    // The file appears under its name only once it is complete; a failed write leaves an
    // existing file as it was. It is made now so that its pages are made beside the encoding.
    dng_replace_file file(path, 8192);
    file.Prefill(likelyRawDataBytes(raw, z.floatBits, z.uncompressed, z.lossyJxl));

    AutoPtr<dng_image> halfSize;
    // The previews are rendered in the background, beside the raw tiles' encoding. Integer
    // output interpolates the half-size image there too; float output first, here, since the
    // float samples are scaled and rounded in place below.
    const bool halfSizeInBackground = z.floatBits == 0;
    // The previews of a float output are rendered from the 16-bit half-size image the integer
    // output of the same merge would have: float samples hold (sample - black) / 65535 at the
    // output's level, which stands above the reference frame's when an average is brought to
    // the inputs' mean exposure.
    double level = z.floatBits ? z.outputLevel() : 1.0;
    // The mean of equal exposures is theirs but for the float rounding of its logarithm.
    if (!(level > 0.0) || !std::isfinite(level) || std::fabs(level - 1.0) < 1e-5) level = 1.0;
    const real32 toSixteenBit = (real32)(65535.0 / level);
    std::function<void()> makeHalfSize;
    if (raw.Planes() == 1 && negative.HasMosaic()) {
        makeHalfSize = bayer::prepareDemosaicWithSdk(z, negative, halfSize, raw, 2, toSixteenBit, (real32)z.blackLevel);
        if (!halfSizeInBackground) {
            makeHalfSize();
            makeHalfSize = nullptr;
        }
    } else {
        // A three-plane image, or a monochrome mosaic-less one (which keeps its one plane).
        image::shrinkImage(z, halfSize, raw, 2, 0);
        if (z.floatBits) {
            const real32 black = (real32)z.blackLevel;
            forEachFloatSample(*halfSize, [toSixteenBit, black](real32 v) { return (v * toSixteenBit + black) / 65535.0f; });
            AutoPtr<dng_image> sixteen;
            image::cloneImage(z, sixteen, *halfSize, ttShort);
            halfSize.Reset(sixteen.Release());
        }
    }

    dng_image_writer writer;
    dng_preview_list previews;
    std::future<void> previewsMade = makePreviews(negative, previews, writer, halfSize, std::move(makeHalfSize));
    if (previewsMade.valid()) writer.SetPreviewsPending([&previewsMade] { previewsMade.get(); });

    // The samples hold (sample - black) / 65535; in float output the input's white must land at
    // 2048 (four stops below the float white level) as it does in integer output, whatever the
    // black.
    const real32 floatScale =
        (real32)(2048.0 * 65535.0 / std::max(1.0, (real64)negative.WhiteLevel() - (real64)z.blackLevel));
    if (z.floatBits) {
        // Scaled and rounded to the stored depth in one pass.
        if (z.floatBits == 16)
            forEachFloatSampleInParallel(z, "floatOutput(16)", raw,
                                         [floatScale](real32 v) { return codec::RoundToHalf(v * floatScale); });
        else if (z.floatBits == 24)
            forEachFloatSampleInParallel(z, "floatOutput(24)", raw,
                                         [floatScale](real32 v) { return codec::RoundToFP24(v * floatScale); });
        else
            forEachFloatSampleInParallel(z, "floatOutput(32)", raw, [floatScale](real32 v) { return v * floatScale; });
        negative.SetWhiteLevel(32768);
        dng_srational be;
        be.d = 100;
        // The stored samples stand at the output's level: the file renders as the integer one.
        be.n = Round_int32((negative.BaselineExposure() + 4.0 - std::log2(level)) * 100.0);
        negative.SetBaselineExposure(be);
    } else if (z.rescale) {
        negative.SetWhiteLevel(MaxValueForPixelType(outType));
    }

    {
        // The noise of the merge, in the levels the file states: its samples per unit of the
        // merged image, over its range from black to white.
        const double samplesPerUnit = z.floatBits ? (double)floatScale : 65535.0;
        const double white = negative.WhiteLevel(), black = z.floatBits ? 0.0 : (double)z.blackLevel;
        accumulation::NoiseFactors factors = z.mergeNoise;
        if (demosaicedHere && raw.Planes() == 3)
            factors = accumulation::throughDemosaic(factors, bayer::demosaicNoiseGains(z),
                                                    {(double)z.wbNeutral[0], (double)z.wbNeutral[1], (double)z.wbNeutral[2]});
        if (white > black)
            negative.SetNoiseProfile(accumulation::mergedNoiseProfile(
                negative.NoiseProfile(), factors, z.noiseLevelGain * samplesPerUnit / (white - black)));
    }

    if (z.clearOpcodes) {
        negative.ClearOpcodeLists();
    } else if (mosaicOpcodesApplied) {
        std::printf("Note: opcode lists 1 and 2 applied to the frames' mosaics; left out of the linear output\n");
    } else if (z.superResolution > 1 && (!negative.fOpcodeList[0].empty() || !negative.fOpcodeList[1].empty())) {
        // Lists 1 and 2 address the input's pixel grid and colour sites; on the doubled image
        // they would correct the wrong pixels.
        negative.fOpcodeList[0].clear();
        negative.fOpcodeList[1].clear();
        std::printf("Note: opcode lists 1 and 2 dropped (they describe the input's geometry, not the upscaled output)\n");
    }
    // A list whose count or sizes run past its data would be copied into our file as it is, and
    // raw developers refuse or misread it.
    for (uint32 k = 0; k < 3; ++k) {
        std::vector<uint8>& list = negative.fOpcodeList[k];
        if (list.empty() || OpcodeListIsWellFormed(list.data(), list.size())) continue;
        list.clear();
        std::printf("*** Opcode list %u of \"%s\" is malformed; left out of the output\n", k + 1,
                    z.inputNames[0].Get());
    }
    // The same holds for a gain table map: a reader would index its gains past their end.
    for (auto it = negative.fRawIFDTags.begin(); it != negative.fRawIFDTags.end();) {
        std::string why;
        if (it->tag != tiff_tag::ProfileGainTableMap || GainTableMapIsWellFormed(it->bytes.data(), it->bytes.size(), &why)) {
            ++it;
            continue;
        }
        it = negative.fRawIFDTags.erase(it);
        std::printf("*** The profile gain table map of \"%s\" is malformed (%s); left out of the output\n",
                    z.inputNames[0].Get(), why.c_str());
    }
    orientOutput(negative);

    saveMask(path, "final-output", raw);
    if (!savedEarly) {
        negative.SetRawImageToSave(image, z.blackLevel, z.floatBits);
        negative.StartRawDataUniqueID(host);
    }

    if (z.lossyJxl) {
        dng_jxl_encode_settings settings;
        settings.distance = z.jxlDistance;
        const uint32 effort = (uint32)z.jxlEffort;
        settings.effort = effort == 0 ? 1u : (effort >= 9 ? 9u : effort);
        settings.decodeSpeed = 4;
        settings.lossless = false;
        settings.noParallelRunner = false;
        host.SetJxlEncodeSettings(&settings);
        const bool lossy = z.jxlDistance > 0.0f;
        std::printf("Writing %s JXL DNG...\n", lossy ? "lossy" : "lossless");
        negative.PrepareJXLCompressedData(host, !lossy);
    } else {
        std::printf(z.uncompressed ? "Writing uncompressed DNG...\n" : "Writing lossless JPEG compressed DNG...\n");
    }

    // What run this is, for a later run that would replace the file (the reference's private data
    // carries the record of its own run when it is an output of ours).
    RunRecord record;
    record.inputCount = (uint32)z.inputPaths.size();
    if (record.inputCount == 1) record.singleInput = identifyInput(z.inputNames[0].str()).value_or(InputIdentity{});
    negative.fDNGPrivateData = withRunRecord(negative.fDNGPrivateData, record);

    dng_xmp& xmp = negative.Metadata().GetXMP();
    for (const char* property : {"FilterList", "EnhanceDetailsRaw", "EnhanceDenoise", "EnhanceSuperResolution"})
        xmp.Remove(xmp_ns::kCRS, property);

    writer.WriteDNG(host, file.Stream(), negative, negative.Metadata(), &previews,
                    DNGVersion(1, 7, 1, 0), z.uncompressed, true);
    // The -export file and the output take their places together, once both are complete;
    // they are the run's result.
    if (pendingExport) dng_replace_file::CommitResult({pendingExport.get(), &file});
    else dng_replace_file::CommitResult({&file});
    pendingExport.reset();
}
