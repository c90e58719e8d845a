#pragma once
// A raw negative: its stage images (as stored, linearised, three-plane), the description of its
// mosaic and levels, crops, colour and noise data, metadata, and what the writer is to save.
#include <array>
#include <exception>
#include <thread>
#include <vector>

#include "sdk/core/auto_ptr.h"
#include "sdk/core/matrix.h"
#include "sdk/core/rational.h"
#include "sdk/core/string.h"
#include "sdk/dng/metadata.h"
#include "sdk/dng/mosaic_info.h"
#include "sdk/dng/noise_profile.h"
#include "sdk/dng/sample_tables.h"
#include "sdk/tiff/tiff_entry.h"
#include "sdk/host/host.h"
#include "sdk/image/image.h"

class dng_color_spec;
class dng_host;
class dng_stream;
class dng_ifd;
class dng_info;
struct dng_negative_tags;
class dng_image_writer;

// One camera profile's colour data, as IFD0 states it.
struct dng_camera_profile_data {
    dng_string fName;                 // ProfileName
    dng_matrix fColorMatrix1, fColorMatrix2;
    dng_matrix fCameraCalibration1, fCameraCalibration2;
    dng_matrix fReductionMatrix1, fReductionMatrix2;
    dng_matrix fForwardMatrix1, fForwardMatrix2;
    uint32 fCalibrationIlluminant1 = 0; // EXIF LightSource codes; 0 = unknown
    uint32 fCalibrationIlluminant2 = 0;
    std::vector<real32> fToneCurve;   // ProfileToneCurve pairs (x0, y0, x1, y1, ...)
    dng_srational fBaselineExposureOffset;
    // Profile tags without a typed field (hue/sat and look tables, embed policy, ...), kept for writing.
    std::vector<dng_tiff_entry> fOtherTags;
};

class dng_negative {
public:
    dng_negative() = default;
    virtual ~dng_negative()
    {
        if (fRawDigest.joinable()) fRawDigest.join();
    }
    dng_negative(const dng_negative&) = delete;
    dng_negative& operator=(const dng_negative&) = delete;

    // --- reading ---------------------------------------------------------------------------
    // Reads the metadata of the main IFD and IFD0 (levels, crops, colour, EXIF, XMP, ...).
    void Parse(dng_host& host, dng_stream& stream, dng_info& info);
    void PostParse(dng_host& host, dng_stream& stream, dng_info& info);
    // Decodes the main IFD's samples as stored (stage 1).
    void ReadStage1Image(dng_host& host, dng_stream& stream, dng_info& info);
    // Linearises stage 1 into stage 2 (active area, linearisation table, black and white levels).
    void BuildStage2Image(dng_host& host);
    // Stage 2 straight from the file, every sample linearised as it is decoded, when one table
    // per black-level site does it (16-bit samples without black deltas): the same image and
    // levels as ReadStage1Image and BuildStage2Image, without a stage-1 image. Returns false,
    // having read nothing, for other files.
    bool ReadStage2Image(dng_host& host, dng_stream& stream, dng_info& info);
    // Stage 3 from stage 2: a three-plane copy for LinearRaw negatives.
    void BuildStage3Image(dng_host& host);

    // --- stage images ----------------------------------------------------------------------
    const dng_image* Stage1Image() const { return fStage1.Get(); }
    const dng_image* Stage2Image() const { return fStage2.Get(); }
    const dng_image* Stage3Image() const { return fStage3.Get(); }
    dng_image* Stage1Image() { return fStage1.Get(); }
    dng_image* Stage2Image() { return fStage2.Get(); }
    dng_image* Stage3Image() { return fStage3.Get(); }
    void ClearStage1() { fStage1.Reset(); }
    dng_image* TakeStage2Image() { return fStage2.Release(); }
    dng_image* TakeStage3Image() { return fStage3.Release(); }
    void SetStage1Image(AutoPtr<dng_image>& image) { fStage1.Reset(image.Release()); }
    void SetStage2Image(AutoPtr<dng_image>& image) { fStage2.Reset(image.Release()); }
    // Putting a stage-3 image in records whether it is floating point.
    void SetStage3Image(AutoPtr<dng_image>& image)
    {
        fStage3.Reset(image.Release());
        fFloatingPointStage3 = fStage3 && fStage3->PixelType() == ttFloat;
    }
    bool IsFloatingPointStage3() const { return fFloatingPointStage3; }
    bool IsLinearRaw() const { return fLinearRaw; }
    void SetLinearRaw(bool on) { fLinearRaw = on; }
    bool IsFloatingPoint() const { return fFloatingPoint; }
    void SetFloatingPoint(bool on) { fFloatingPoint = on; }

    // --- mosaic ----------------------------------------------------------------------------
    const dng_mosaic_info* GetMosaicInfo() const { return fMosaicInfo.Get(); }
    void SetMosaicInfo(const dng_mosaic_info& info) { fMosaicInfo.Reset(new dng_mosaic_info(info)); }
    void ClearMosaicInfo() { fMosaicInfo.Reset(); }
    // RGGB 2 x 2 pattern, plane colours R G B.
    void SetBayerRGGB();
    bool HasMosaic() const { return fMosaicInfo && fMosaicInfo->IsColorFilterArray(); }

    // --- levels (stage-2 units) ------------------------------------------------------------
    uint16 Stage3BlackLevel() const { return fBlackLevel; }
    void SetStage3BlackLevel(uint16 black) { fBlackLevel = black; }
    uint32 WhiteLevel(uint32 plane = 0) const { return fWhiteLevel[plane < 4 ? plane : 0]; }
    void SetWhiteLevel(uint32 white)
    {
        for (auto& w : fWhiteLevel) w = white;
    }
    // As the file states them (stage-1 units), for reference.
    std::vector<real64> fRawBlackLevel; // per repeat cell and plane
    dng_point fRawBlackLevelRepeat{1, 1};
    std::vector<real64> fRawBlackDeltaH, fRawBlackDeltaV;
    std::array<uint32, 4> fRawWhiteLevel{65535, 65535, 65535, 65535};
    std::vector<uint16> fLinearizationTable;
    dng_rect fActiveArea; // empty = the whole stage-1 image

    // --- crops and scale -------------------------------------------------------------------
    // The default crop as whole pixels in stage-2 coordinates, clipped to the stage-2 bounds.
    dng_rect DefaultCropArea() const;
    dng_urational DefaultCropOriginH() const { return fCropOriginH; }
    dng_urational DefaultCropOriginV() const { return fCropOriginV; }
    dng_urational DefaultCropSizeH() const { return fCropSizeH; }
    dng_urational DefaultCropSizeV() const { return fCropSizeV; }
    void SetDefaultCropOrigin(const dng_urational& h, const dng_urational& v)
    {
        fCropOriginH = h;
        fCropOriginV = v;
    }
    void SetDefaultCropSize(const dng_urational& h, const dng_urational& v)
    {
        fCropSizeH = h;
        fCropSizeV = v;
    }
    void SetDefaultCropOrigin(uint32 h, uint32 v) { SetDefaultCropOrigin(dng_urational(h, 1), dng_urational(v, 1)); }
    void SetDefaultCropSize(uint32 h, uint32 v) { SetDefaultCropSize(dng_urational(h, 1), dng_urational(v, 1)); }
    // Raw default crop: unset while the first value's denominator is 0.
    bool HasRawDefaultCrop() const { return fRawCropOriginH.d != 0; }
    dng_urational fRawCropOriginH, fRawCropOriginV, fRawCropSizeH, fRawCropSizeV;
    void SetRawDefaultCrop(const dng_urational& oh, const dng_urational& ov, const dng_urational& sh,
                           const dng_urational& sv)
    {
        fRawCropOriginH = oh;
        fRawCropOriginV = ov;
        fRawCropSizeH = sh;
        fRawCropSizeV = sv;
    }
    // DefaultUserCrop (top, left, bottom, right as fractions of the default crop); unset when all d == 0.
    bool HasDefaultUserCrop() const { return fUserCrop[0].d != 0; }
    std::array<dng_urational, 4> fUserCrop{};
    void SetDefaultUserCrop(const dng_urational& t, const dng_urational& l, const dng_urational& b,
                            const dng_urational& r)
    {
        fUserCrop = {t, l, b, r};
    }
    dng_urational fDefaultScaleH{1, 1}, fDefaultScaleV{1, 1};
    dng_urational fBestQualityScale{1, 1};
    // Forget sizes derived from the crop and scale; they are derived again when needed.
    void ResetDefaultFinalSize() { fFinalSizeValid = false; }
    bool fFinalSizeValid = false;

    // --- exposure and colour ---------------------------------------------------------------
    dng_srational BaselineExposureR() const { return fBaselineExposure; }
    real64 BaselineExposure() const { return fBaselineExposure.As_real64(); }
    void SetBaselineExposure(const dng_srational& v) { fBaselineExposure = v; }
    void SetBaselineExposure(real64 v) { fBaselineExposure.Set_real64(v, 100); }

    uint32 ColorChannels() const { return fColorChannels; }
    void SetColorChannels(uint32 n) { fColorChannels = n; }
    // AsShotNeutral; empty when the file has none.
    const dng_vector& CameraNeutral() const { return fCameraNeutral; }
    void SetCameraNeutral(const dng_vector& n) { fCameraNeutral = n; }
    bool HasCameraNeutral() const { return fCameraNeutral.NotEmpty(); }
    dng_xy_coord fCameraWhiteXY; // AsShotWhiteXY; invalid when absent
    dng_vector fAnalogBalance;
    dng_camera_profile_data fProfile; // the default (embedded IFD0) profile
    dng_fingerprint fProfileFingerprint;

    // The colour model of a camera profile, which the caller owns. An empty name and an
    // empty fingerprint, or an id that matches no profile, select the default profile.
    dng_color_spec* MakeColorSpec(const dng_string& profileName, const dng_fingerprint& fingerprint) const;

    const dng_noise_profile& NoiseProfile() const { return fNoiseProfile; }
    void SetNoiseProfile(const dng_noise_profile& p) { fNoiseProfile = p; }

    // --- opcode lists (opaque big-endian blobs, written back as they are) -------------------
    std::array<std::vector<uint8>, 3> fOpcodeList;
    void ClearOpcodeLists()
    {
        for (auto& l : fOpcodeList) l.clear();
    }

    // --- identity and pass-through ---------------------------------------------------------
    dng_string fMake, fModel, fUniqueCameraModel, fLocalizedCameraModel, fSoftware, fArtist, fCopyright,
        fDateTime, fOriginalRawFileName, fImageDescription;
    // Private data as a DNG converter keeps it; an EXIF MakerNote of the file read is added to
    // it as Adobe's "MakN" block (byte order and original offset, so readers can find its values).
    std::vector<uint8> fDNGPrivateData;
    // IFD0 tags of the capture kept as they were: resolution, TIFF/EP standard ID, image number,
    // camera serial number, lens information, shadow scale and the noise reduction applied.
    std::vector<dng_tiff_entry> fCaptureTags;
    // Raw-IFD tags kept as they were: the profile gain table map of a DNG 1.6 file.
    std::vector<dng_tiff_entry> fRawIFDTags;
    std::vector<uint8> fGPSData;        // the GPS IFD's entries, re-serialised by the writer
    std::vector<dng_tiff_entry> fGPSEntries;
    std::vector<uint8> fIPTC;
    dng_fingerprint fRawDataUniqueID;
    uint32 fDNGVersion = 0;             // of the file read, packed as four bytes
    uint32 fDNGBackwardVersion = 0;
    // Raw-IFD hints written back unchanged.
    dng_urational fAntiAliasStrength{1, 1};
    dng_urational fChromaBlurRadius;
    dng_urational fBaselineNoise{1, 1}, fBaselineSharpness{1, 1}, fLinearResponseLimit{1, 1};

    dng_metadata& Metadata() { return fMetadata; }
    const dng_metadata& Metadata() const { return fMetadata; }

    // --- what the writer saves -------------------------------------------------------------
    // The negative takes the image; float images are written with the given bit depth (16, 24
    // or 32). A mosaic keeps its black level. A 16-bit linear (mosaic-less) image is stored with
    // black 0: its samples are rebased in place, v' = (v - black) * 65535 / (65535 - black),
    // and the white levels with them, because raw developers that read LinearRaw files ignore
    // or misapply a black level there. The scale is at least 1, so every level above black keeps
    // its own value; only samples below black are lost (clipped to 0).
    void SetRawImageToSave(AutoPtr<dng_image>& image, uint16 blackLevel, uint32 floatBitDepth);
    const dng_image* RawImageToSave() const { return fRawToSave.Get(); }
    uint16 RawImageToSaveBlackLevel() const { return fRawToSaveBlack; }
    uint32 RawImageToSaveFloatBits() const { return fRawToSaveFloatBits; }
    // MD5 over the saved raw samples and their layout.
    void RecomputeRawDataUniqueID(dng_host& host);
    // The same MD5 on a thread of its own when the host runs several, beside what follows (the
    // raw image's encoding and the writing of its data). The image to save must not change
    // until WaitRawDataUniqueID, which the writer calls before it writes the directories.
    void StartRawDataUniqueID(dng_host& host);
    void WaitRawDataUniqueID();
    // Whether a started digest may still be running: fRawDataUniqueID is not to be read until
    // WaitRawDataUniqueID.
    bool RawDataUniqueIDPending() const { return fRawDigest.joinable(); }
    void ClearRawDataUniqueID()
    {
        WaitRawDataUniqueID();
        fRawDataUniqueID = dng_fingerprint();
    }
    // JPEG XL tiles encoded ahead of writing; empty unless prepared.
    void PrepareJXLCompressedData(dng_host& host, bool lossless);
    void PrepareJXLCompressedData(dng_host& host, dng_image_writer& writer, bool lossless);
    void ClearJXLCompressedData()
    {
        fJxlTiles.clear();
        fJxlTileSize = dng_point();
        fJxlInterleave = dng_point(1, 1);
    }
    // MD5 over the prepared tiles as they will be stored, and their layout: lossy tiles decode
    // to other samples than the image holds, so the file they go into is told from the lossless
    // file of the same image (and from a lossy one of other settings).
    void RecomputeRawDataUniqueIDFromPreparedTiles();
    std::vector<std::vector<uint8>> fJxlTiles;
    dng_point fJxlTileSize;
    dng_point fJxlInterleave{1, 1}; // row and column interleave factors of the prepared tiles
    bool fJxlLossless = false;
    dng_jxl_encode_settings fJxlSettings; // the settings the prepared tiles were made with

private:
    // Whether linearising an image of these bounds, planes and pixel type is a table per site
    // that cannot fail.
    bool Stage2ByTables(const dng_rect& stage1Bounds, uint32 planes, uint32 pixelType) const;
    // Checks the levels, sets the stage-2 black level and makes the stage-2 image; with tables,
    // fills them when a table per site does the linearisation.
    AutoPtr<dng_image> PlanStage2(dng_host& host, const dng_rect& stage1Bounds, uint32 planes, uint32 pixelType,
                                  dng_rect& active, dng_sample_tables* tables);
    // The parts of Parse, one for each kind of data it reads.
    void ParseIdentity(const dng_negative_tags& t, const dng_exif& exif);
    void ParseMosaic(const dng_negative_tags& t, uint32 spp);
    void ParseLevels(const dng_negative_tags& t, const dng_ifd& m);
    void ParseCrops(const dng_negative_tags& t);
    void ParseHints(const dng_negative_tags& t);
    void ParseColour(const dng_negative_tags& t);
    void ParseMetadata(const dng_negative_tags& t, const dng_info& info);

    AutoPtr<dng_image> fStage1, fStage2, fStage3, fRawToSave;
    std::thread fRawDigest;
    std::exception_ptr fRawDigestError;
    dng_fingerprint DigestRawData() const;
    AutoPtr<dng_mosaic_info> fMosaicInfo;
    bool fFloatingPointStage3 = false;
    bool fLinearRaw = false;
    bool fFloatingPoint = false;
    uint16 fBlackLevel = 0;
    std::array<uint32, 4> fWhiteLevel{65535, 65535, 65535, 65535};
    dng_urational fCropOriginH{0, 1}, fCropOriginV{0, 1}, fCropSizeH, fCropSizeV;
    dng_srational fBaselineExposure{0, 1};
    uint32 fColorChannels = 3;
    dng_vector fCameraNeutral;
    dng_noise_profile fNoiseProfile;
    dng_metadata fMetadata;
    uint16 fRawToSaveBlack = 0;
    uint32 fRawToSaveFloatBits = 0;
};
