// Reading a negative: its metadata from the parsed directories, then its stage-1 image.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "sdk/dng/info.h"
#include "sdk/dng/negative.h"
#include "sdk/host/host.h"
#include "sdk/io/stream.h"
#include "sdk/tiff/tags.h"

// Reads tags of the main IFD, falling back to IFD0 (writers put raw-image tags in either).
struct dng_negative_tags {
    // The stream and container that every read goes through; the two directories are searched in
    // the order that Raw or Shared picks.
    dng_stream& s;
    const tiff::Container& c;
    const tiff::Directory& main;
    const tiff::Directory& ifd0;

    // Main IFD first, then IFD0; used for tags that describe the raw image itself.
    const tiff::Entry* Raw(uint16 tag) const
    {
        if (const tiff::Entry* e = main.Find(tag)) return e;
        return ifd0.Find(tag);
    }
    // IFD0 first, then the main IFD; used for tags that describe the whole file, such as camera
    // identity and colour.
    const tiff::Entry* Shared(uint16 tag) const
    {
        if (const tiff::Entry* e = ifd0.Find(tag)) return e;
        return main.Find(tag);
    }
    // True only when the entry exists, the container reads it within max values, and at least one
    // value came out, so callers may index v[0] after a true result. The default cap is 1048576
    // values.
    bool Reals(const tiff::Entry* e, std::vector<real64>& v, uint64 max = 1u << 20) const
    {
        return e && c.Reals(s, *e, v, max) && !v.empty();
    }
    bool Uints(const tiff::Entry* e, std::vector<uint64>& v, uint64 max = 1u << 20) const
    {
        return e && c.Uints(s, *e, v, max) && !v.empty();
    }
    // The default cap of 64 rationals is enough for every crop and scale tag read here; an empty
    // result counts as failure.
    bool URat(const tiff::Entry* e, std::vector<std::pair<uint32, uint32>>& v, uint64 max = 64) const
    {
        return e && c.URationals(s, *e, v, max) && !v.empty();
    }
    // An absent tag gives an empty string, so the field it is Set into is cleared rather than left
    // as it was.
    std::string Text(uint16 tag) const
    {
        const tiff::Entry* e = Shared(tag);
        return e ? c.Text(s, *e) : std::string();
    }
    // Unlike the other readers, an empty byte result still counts as success when the container
    // reports success.
    bool Bytes(const tiff::Entry* e, std::vector<uint8>& b) const { return e && c.Bytes(s, *e, b); }
};

namespace {

using namespace tiff_tag;

// Returns an empty matrix on any failure, so callers never see a partly filled one. The cap of 16
// values fits the largest 4x4 matrix. For example, a 3x3 ColorMatrix1 needs exactly 9 values, and
// row 1, column 2 comes from v[1*3+2] = v[5].
dng_matrix ReadMatrix(const dng_negative_tags& t, uint16 tag, uint32 rows, uint32 cols)
{
    std::vector<real64> v;
    // Shapes outside 1..4 rows or columns are refused before anything is read.
    if (rows == 0 || cols == 0 || rows > 4 || cols > 4) return {};
    if (!t.Reals(t.Shared(tag), v, 16) || v.size() != (size_t)rows * cols) return {};
    dng_matrix m(rows, cols);
    for (uint32 r = 0; r < rows; ++r)
        for (uint32 c = 0; c < cols; ++c) {
            // One non-finite value discards the whole matrix.
            if (!std::isfinite(v[r * cols + c])) return {};
            m[r][c] = v[r * cols + c];
        }
    return m;
}

// Needs exactly count values, each finite and strictly positive; otherwise it returns an empty
// vector.
dng_vector ReadVector(const dng_negative_tags& t, uint16 tag, uint32 count)
{
    std::vector<real64> v;
    if (count == 0 || count > 4 || !t.Reals(t.Shared(tag), v, 4) || v.size() != count) return {};
    dng_vector out(count);
    for (uint32 i = 0; i < count; ++i) {
        if (!std::isfinite(v[i]) || v[i] <= 0.0) return {};
        out[i] = v[i];
    }
    return out;
}

// Only the first rational is used. The default is returned when the entry is absent or cannot be
// read; a zero denominator is passed through as it stands.
dng_urational URational(const dng_negative_tags& t, const tiff::Entry* e, dng_urational dflt)
{
    std::vector<std::pair<uint32, uint32>> v;
    if (!t.URat(e, v, 1)) return dflt;
    return dng_urational(v[0].first, v[0].second);
}

// IFD0 tags kept as they are, with the type and count each must have to be copied.
struct CaptureTag {
    uint16 tag;
    uint16 types[2];
    uint32 count; // 0: any
};
constexpr CaptureTag kCaptureTags[] = {
    {XResolution, {ttTagRational, ttTagRational}, 1},
    {YResolution, {ttTagRational, ttTagRational}, 1},
    {ResolutionUnit, {ttTagShort, ttTagShort}, 1},
    {ImageNumber, {ttTagShort, ttTagLong}, 1},
    {TIFFEPStandardID, {ttTagByte, ttTagByte}, 4},
    {CameraSerialNumber, {ttTagAscii, ttTagAscii}, 0},
    {LensInfo, {ttTagRational, ttTagRational}, 4},
    {ShadowScale, {ttTagRational, ttTagRational}, 1},
    {NoiseReductionApplied, {ttTagRational, ttTagRational}, 1},
};

// Big-endian read of four bytes: 00 00 01 02 gives 258.
uint32 be32(const uint8* p) { return ((uint32)p[0] << 24) | ((uint32)p[1] << 16) | ((uint32)p[2] << 8) | p[3]; }

// Appends the most significant byte first, the inverse of be32.
void putBE32(std::vector<uint8>& out, uint32 v)
{
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back((uint8)(v >> shift));
}

constexpr uint8 kAdobe[6] = {'A', 'd', 'o', 'b', 'e', 0};

// Adobe's private data: "Adobe" and a NUL, then blocks of a four-character name, a big-endian
// length and that many bytes. False when the data is of another kind or its blocks do not fit.
bool walkAdobeBlocks(const std::vector<uint8>& p, bool& hasMakerNote)
{
    // Reset first so that a false return never leaves a value from an earlier call.
    hasMakerNote = false;
    if (p.size() < sizeof kAdobe || std::memcmp(p.data(), kAdobe, sizeof kAdobe) != 0) return false;
    size_t pos = sizeof kAdobe;
    while (pos < p.size()) {
        // Every block needs its 8-byte header (name and length); fewer bytes left means a
        // truncated block.
        if (p.size() - pos < 8) return false;
        const uint32 length = be32(&p[pos + 4]);
        // The name is checked before the length, so hasMakerNote can be true even when the walk
        // then fails.
        if (std::memcmp(&p[pos], "MakN", 4) == 0) hasMakerNote = true;
        pos += 8;
        // Compared against the remaining bytes instead of adding pos + length, which could wrap.
        // Example: the 6-byte prefix plus one block of length 10 needs 6 + 8 + 10 = 24 bytes.
        if (length > p.size() - pos) return false;
        pos += length;
    }
    return true;
}

// Adds the EXIF maker note to the private data as a DNG converter stores it. Left out when the
// private data already holds one, is of another kind, or the note cannot be described.
void keepMakerNote(std::vector<uint8>& priv, const dng_exif& exif)
{
    const std::vector<uint8>& note = exif.fMakerNote;
    // The offset is stored as a 32-bit field, so a larger one leaves the note out.
    if (note.empty() || exif.fMakerNoteOffset > 0xFFFFFFFFull) return;
    bool hasMakerNote = false;
    // Empty private data gets a fresh "Adobe" prefix below; non-empty data must walk cleanly and
    // have no MakN block yet.
    if (!priv.empty() && (!walkAdobeBlocks(priv, hasMakerNote) || hasMakerNote)) return;
    // The block holds two byte-order bytes and a 4-byte offset before the note: a 100-byte note
    // gives a block length of 106.
    const uint64 blockLength = 6 + (uint64)note.size();
    // The existing data (or the 6-byte prefix when there is none), the 8-byte block header and the
    // block itself. With empty private data and a 100-byte note, that is 6 + 8 + 106 = 120.
    const uint64 total = std::max<uint64>(priv.size(), sizeof kAdobe) + 8 + blockLength;
    // Every length written is 32-bit, so growth past that range drops the note.
    if (total > 0xFFFFFFFFull) return;
    if (priv.empty()) priv.assign(kAdobe, kAdobe + sizeof kAdobe);
    priv.insert(priv.end(), {'M', 'a', 'k', 'N'});
    putBE32(priv, (uint32)blockLength);
    // "MM" for a big-endian note, "II" for little-endian, the TIFF byte-order marks.
    priv.push_back(exif.fMakerNoteBigEndian ? 'M' : 'I');
    priv.push_back(exif.fMakerNoteBigEndian ? 'M' : 'I');
    putBE32(priv, (uint32)exif.fMakerNoteOffset);
    priv.insert(priv.end(), note.begin(), note.end());
}

// The private data is carried into the output as bytes. Stored as another type its bytes are
// not the block stream they claim to be, and Adobe blocks that do not fit would be written out
// as damaged data: either is left behind.
void readPrivateData(const dng_negative_tags& t, std::vector<uint8>& priv)
{
    // Cleared first so that a missing or refused tag leaves no private data from an earlier parse.
    priv.clear();
    const tiff::Entry* e = t.Shared(DNGPrivateData);
    if (!e || (e->type != ttTagByte && e->type != ttTagUndefined)) return;
    // A failed read may leave partial bytes, so they are dropped.
    if (!t.Bytes(e, priv)) {
        priv.clear();
        return;
    }
    bool hasMakerNote = false;
    // Data that does not start with the Adobe prefix is kept as it is; only Adobe-marked data must
    // walk cleanly.
    if (priv.size() >= sizeof kAdobe && std::memcmp(priv.data(), kAdobe, sizeof kAdobe) == 0 &&
        !walkAdobeBlocks(priv, hasMakerNote))
        priv.clear();
}

} // namespace

// Identity and text.
void dng_negative::ParseIdentity(const dng_negative_tags& t, const dng_exif& exif)
{
    const tiff::Container& c = t.c;
    dng_stream& stream = t.s;
    // Every text tag is looked up in IFD0 first, then in the main IFD.
    fMake.Set(t.Text(Make).c_str());
    fModel.Set(t.Text(Model).c_str());
    fUniqueCameraModel.Set(t.Text(UniqueCameraModel).c_str());
    fLocalizedCameraModel.Set(t.Text(LocalizedCameraModel).c_str());
    fSoftware.Set(t.Text(Software).c_str());
    fArtist.Set(t.Text(Artist).c_str());
    fImageDescription.Set(t.Text(ImageDescription).c_str());
    fCopyright.Set(t.Text(Copyright).c_str());
    fDateTime.Set(t.Text(DateTime).c_str());
    fOriginalRawFileName.Set(t.Text(OriginalRawFileName).c_str());
    // The private data is read and cleaned before the maker note is added, so keepMakerNote sees
    // only accepted data, or starts a new Adobe block stream when it was dropped.
    readPrivateData(t, fDNGPrivateData);
    keepMakerNote(fDNGPrivateData, exif);
    // Cleared so that a second Parse does not add to the tags of the first.
    fCaptureTags.clear();
    for (const CaptureTag& k : kCaptureTags) {
        const tiff::Entry* e = t.Shared(k.tag);
        dng_tiff_entry te;
        // Copied only when the type is one of the two listed and the count matches (0 means any
        // count).
        if (e && (e->type == k.types[0] || e->type == k.types[1]) && (k.count == 0 || e->count == k.count) &&
            c.PassThrough(stream, *e, te))
            fCaptureTags.push_back(std::move(te));
    }
    t.Bytes(t.Shared(IPTC), fIPTC);
    {
        std::vector<uint8> id;
        // Only a 16-byte ID is taken; any other length leaves fRawDataUniqueID untouched.
        if (t.Bytes(t.Shared(RawDataUniqueID), id) && id.size() == 16) std::copy(id.begin(), id.end(), fRawDataUniqueID.data);
    }
}

// The mosaic.
void dng_negative::ParseMosaic(const dng_negative_tags& t, uint32 spp)
{
    // Reset so that a linear raw negative keeps no mosaic from an earlier parse.
    fMosaicInfo.Reset();
    if (!fLinearRaw) {
        // A CFA image carries one colour per site, so more samples per pixel are refused.
        if (spp != 1) ThrowUnsupportedDNG("CFA image with more than one sample per pixel");
        std::vector<uint64> dim, pat, planeColor;
        // dim[0] is the pattern's row count and dim[1] its column count; each must be between 1
        // and kMaxCFAPattern.
        if (!t.Uints(t.Raw(CFARepeatPatternDim), dim, 2) || dim.size() != 2 || dim[0] == 0 || dim[1] == 0 ||
            dim[0] > dng_mosaic_info::kMaxCFAPattern || dim[1] > dng_mosaic_info::kMaxCFAPattern)
            ThrowReadFile("Bad CFARepeatPatternDim");
        // A 2x2 pattern needs exactly 4 codes; the cap of 64 bounds the read.
        if (!t.Uints(t.Raw(CFAPattern), pat, 64) || pat.size() != dim[0] * dim[1]) ThrowReadFile("Bad CFAPattern");
        dng_mosaic_info mi;
        mi.fCFAPatternSize = dng_point((int32)dim[0], (int32)dim[1]);
        // At most four plane colours, each clamped to 255. When the tag is absent there are three
        // planes, with mi's own default plane colours.
        if (t.Uints(t.Raw(CFAPlaneColor), planeColor, 4)) {
            mi.fColorPlanes = (uint32)planeColor.size();
            for (size_t i = 0; i < planeColor.size(); ++i) mi.fCFAPlaneColor[i] = (uint8)std::min<uint64>(planeColor[i], 255);
        } else {
            mi.fColorPlanes = 3;
        }
        // CFAPattern holds colour codes; the mosaic description holds plane indices.
        for (uint32 r = 0; r < dim[0]; ++r)
            for (uint32 col = 0; col < dim[1]; ++col) {
                const uint64 code = pat[r * dim[1] + col];
                // fColorPlanes serves as the "not found" marker, since no real plane index reaches
                // it. If CFAPlaneColor lists 2, 0, 1, then code 0 maps to plane 1.
                uint32 plane = mi.fColorPlanes;
                for (uint32 p = 0; p < mi.fColorPlanes; ++p)
                    if (mi.fCFAPlaneColor[p] == code) { plane = p; break; }
                if (plane == mi.fColorPlanes) ThrowReadFile("CFAPattern names a colour that CFAPlaneColor does not list");
                mi.fCFAPattern[r][col] = (uint8)plane;
            }
        std::vector<uint64> v;
        // An absent layout counts as 1 (rectangular), the only layout accepted.
        mi.fCFALayout = t.Uints(t.Raw(CFALayout), v, 1) ? (uint32)v[0] : 1u;
        if (mi.fCFALayout != 1) ThrowUnsupportedDNG("CFALayout other than rectangular");
        // Clamped to 5000; 0 when the tag is absent.
        mi.fBayerGreenSplit = t.Uints(t.Raw(BayerGreenSplit), v, 1) ? (uint32)std::min<uint64>(v[0], 5000) : 0u;
        SetMosaicInfo(mi);
        // ParseColour sizes its matrices from this count, so ParseMosaic must run first.
        fColorChannels = mi.fColorPlanes;
    } else {
        // A linear raw image has one colour channel per sample, up to 4.
        fColorChannels = std::min<uint32>(spp, 4);
    }
}

// Linearisation, black and white levels and the active area (stage-1 units).
void dng_negative::ParseLevels(const dng_negative_tags& t, const dng_ifd& m)
{
    const uint32 spp = m.fSamplesPerPixel;
    std::vector<uint64> v;
    std::vector<real64> r;
    fLinearizationTable.clear();
    // Entries are clamped to 65535; an absent table leaves it empty, which means no linearisation.
    if (t.Uints(t.Raw(LinearizationTable), v, 65536))
        for (uint64 x : v) fLinearizationTable.push_back((uint16)std::min<uint64>(x, 65535));
    fRawBlackLevelRepeat = dng_point(1, 1);
    // A repeat outside 1..16 in either direction is ignored, and the repeat stays 1x1.
    if (t.Uints(t.Raw(BlackLevelRepeatDim), v, 2) && v.size() == 2 && v[0] >= 1 && v[1] >= 1 && v[0] <= 16 && v[1] <= 16)
        fRawBlackLevelRepeat = dng_point((int32)v[0], (int32)v[1]);
    // One black value per repeat cell and plane: a 2x2 repeat with one sample per pixel gives 4
    // cells.
    const size_t cells = (size_t)fRawBlackLevelRepeat.v * fRawBlackLevelRepeat.h * spp;
    fRawBlackLevel.assign(cells, 0.0);
    // Accepted forms: one value per cell, one value for every cell, or one per plane when the
    // repeat is 1x1. With a 2x2 repeat, 4 values are used as they are, 1 is copied into all 4, and
    // 3 is an error.
    if (t.Reals(t.Raw(BlackLevel), r, 4096)) {
        if (r.size() == cells) fRawBlackLevel = r;
        else if (r.size() == 1) fRawBlackLevel.assign(cells, r[0]);
        else if (r.size() == spp && fRawBlackLevelRepeat == dng_point(1, 1)) fRawBlackLevel = r;
        else ThrowReadFile("BlackLevel count does not match BlackLevelRepeatDim");
    }
    fRawBlackDeltaH.clear();
    fRawBlackDeltaV.clear();
    // Sizes are checked later, against the active area, when stage 2 is planned.
    t.Reals(t.Raw(BlackLevelDeltaH), fRawBlackDeltaH, 1u << 18);
    t.Reals(t.Raw(BlackLevelDeltaV), fRawBlackDeltaV, 1u << 18);
    // Every black value and delta must be finite and no more than 1e9 in size.
    for (const auto* vec : {&fRawBlackLevel, &fRawBlackDeltaH, &fRawBlackDeltaV})
        for (real64 x : *vec)
            if (!std::isfinite(x) || std::fabs(x) > 1e9) ThrowReadFile("Bad black level");

    const uint32 bits = m.fBitsPerSample[0];
    // The integer default is the largest sample: 12 bits give 4095. The shift is avoided from 32
    // bits on, and float data defaults to 1.
    const uint32 dflt = m.IsFloat() ? 1u : (bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1u);
    fRawWhiteLevel = {dflt, dflt, dflt, dflt};
    // A white level stored as a fraction or a float is rounded; one that no sample can reach
    // (negative, not a number) makes the file unusable.
    auto wholeLevels = [&] {
        v.clear();
        for (real64 x : r) {
            if (!std::isfinite(x) || x < 0) ThrowReadFile("Bad white level");
            v.push_back((uint64)std::min(std::floor(x + 0.5), 4294967295.0));
        }
        return true;
    };
    // The real-valued read is tried only when the integer read fails.
    if (t.Uints(t.Raw(tiff_tag::WhiteLevel), v, 4) || (t.Reals(t.Raw(tiff_tag::WhiteLevel), r, 4) && wholeLevels())) {
        // With fewer than four values the last one is repeated: one value of 4095 fills all four
        // planes, and two values a, b give a, b, b, b.
        for (uint32 p = 0; p < 4; ++p) fRawWhiteLevel[p] = (uint32)std::min<uint64>(v[std::min<size_t>(p, v.size() - 1)], 0xFFFFFFFFu);
    }
    fActiveArea = dng_rect();
    // Each coordinate must fit int32, and the area must be non-empty and lie within the stored
    // image.
    if (t.Uints(t.Raw(ActiveArea), v, 4) && v.size() == 4) {
        for (uint64 x : v)
            if (x > 0x7FFFFFFF) ThrowReadFile("Bad ActiveArea");
        fActiveArea = dng_rect((int32)v[0], (int32)v[1], (int32)v[2], (int32)v[3]);
        if (fActiveArea.IsEmpty() || !dng_rect(m.fImageLength, m.fImageWidth).Contains(fActiveArea))
            ThrowReadFile("ActiveArea lies outside the image");
    }
}

// Crops and scales (relative to the active area).
void dng_negative::ParseCrops(const dng_negative_tags& t)
{
    std::vector<std::pair<uint32, uint32>> v;
    // Origin and size are set only when both values read. A zero size or origin is filled in by
    // PostParse.
    if (t.URat(t.Raw(DefaultCropOrigin), v, 2) && v.size() == 2)
        SetDefaultCropOrigin(dng_urational(v[0].first, v[0].second), dng_urational(v[1].first, v[1].second));
    if (t.URat(t.Raw(DefaultCropSize), v, 2) && v.size() == 2)
        SetDefaultCropSize(dng_urational(v[0].first, v[0].second), dng_urational(v[1].first, v[1].second));
    // Reset to 1/1 so that a refused value leaves no scale from an earlier parse.
    fDefaultScaleH = fDefaultScaleV = dng_urational(1, 1);
    if (t.URat(t.Raw(DefaultScale), v, 2) && v.size() == 2 && v[0].second && v[1].second) {
        // Real files scale by 2 or 1/2 at most (non-square pixels); a wilder value or
        // pixel aspect is copied into the output, which raw readers then refuse.
        const real64 h = (real64)v[0].first / v[0].second, vv = (real64)v[1].first / v[1].second;
        // Both scales and their ratio must lie within 1/8..8, and both are kept or neither is.
        // Scales of 2/1 and 1/1 (ratio 2) are kept; 16/1 leaves both at 1/1.
        auto sane = [](real64 x) { return x >= 0.125 && x <= 8.0; };
        if (sane(h) && sane(vv) && sane(h / vv)) {
            fDefaultScaleH = dng_urational(v[0].first, v[0].second);
            fDefaultScaleV = dng_urational(v[1].first, v[1].second);
        }
    }
    // Defaults to 1/1 when absent.
    fBestQualityScale = URational(t, t.Raw(BestQualityScale), dng_urational(1, 1));
    if (t.URat(t.Raw(DefaultUserCrop), v, 4) && v.size() == 4)
        SetDefaultUserCrop(dng_urational(v[0].first, v[0].second), dng_urational(v[1].first, v[1].second),
                           dng_urational(v[2].first, v[2].second), dng_urational(v[3].first, v[3].second));
}

// Processing hints, noise and opcodes.
void dng_negative::ParseHints(const dng_negative_tags& t)
{
    // Anti-alias strength and chroma blur come from the main IFD first; the baseline values and
    // the response limit come from IFD0 first. Each defaults to 1/1, except chroma blur.
    fAntiAliasStrength = URational(t, t.Raw(AntiAliasStrength), dng_urational(1, 1));
    fChromaBlurRadius = URational(t, t.Raw(ChromaBlurRadius), dng_urational());
    fBaselineNoise = URational(t, t.Shared(BaselineNoise), dng_urational(1, 1));
    fBaselineSharpness = URational(t, t.Shared(BaselineSharpness), dng_urational(1, 1));
    fLinearResponseLimit = URational(t, t.Shared(LinearResponseLimit), dng_urational(1, 1));
    {
        std::vector<real64> r;
        fNoiseProfile = dng_noise_profile();
        // Values come in pairs, one pair per noise function; the cap of 32 allows 16 functions,
        // and an odd count leaves the profile empty. Whether the functions fit the channel count
        // is checked in PostParse.
        if (t.Reals(t.Raw(tiff_tag::NoiseProfile), r, 32) && r.size() % 2 == 0) {
            std::vector<dng_noise_function> f;
            for (size_t i = 0; i < r.size(); i += 2) f.emplace_back(r[i], r[i + 1]);
            fNoiseProfile = dng_noise_profile(std::move(f));
        }
    }
    // A gain table map is stated over the image's relative coordinates, so it holds for the
    // output as it holds for the input; its data is big-endian in every file, like an opcode list.
    fRawIFDTags.clear();
    // Passed through only when stored as UNDEFINED.
    if (const tiff::Entry* e = t.Raw(ProfileGainTableMap); e && e->type == ttTagUndefined) {
        dng_tiff_entry te;
        if (t.c.PassThrough(t.s, *e, te)) fRawIFDTags.push_back(std::move(te));
    }
    // Each of the three opcode lists is cleared and then filled as raw bytes from the main IFD
    // first.
    for (uint32 i = 0; i < 3; ++i) {
        const uint16 tags[3] = {OpcodeList1, OpcodeList2, OpcodeList3};
        fOpcodeList[i].clear();
        t.Bytes(t.Raw(tags[i]), fOpcodeList[i]);
    }
}

// Colour (IFD0).
void dng_negative::ParseColour(const dng_negative_tags& t)
{
    const tiff::Container& c = t.c;
    dng_stream& stream = t.s;
    // Set by ParseMosaic, which must have run already.
    const uint32 n = fColorChannels;
    fProfile = dng_camera_profile_data();
    fProfile.fName.Set(t.Text(ProfileName).c_str());
    // Colour matrices are n x 3, calibrations n x n, and reduction and forward matrices 3 x n; a
    // shape mismatch leaves the matrix empty.
    fProfile.fColorMatrix1 = ReadMatrix(t, ColorMatrix1, n, 3);
    fProfile.fColorMatrix2 = ReadMatrix(t, ColorMatrix2, n, 3);
    fProfile.fCameraCalibration1 = ReadMatrix(t, CameraCalibration1, n, n);
    fProfile.fCameraCalibration2 = ReadMatrix(t, CameraCalibration2, n, n);
    fProfile.fReductionMatrix1 = ReadMatrix(t, ReductionMatrix1, 3, n);
    fProfile.fReductionMatrix2 = ReadMatrix(t, ReductionMatrix2, 3, n);
    fProfile.fForwardMatrix1 = ReadMatrix(t, ForwardMatrix1, 3, n);
    fProfile.fForwardMatrix2 = ReadMatrix(t, ForwardMatrix2, 3, n);
    {
        std::vector<uint64> v;
        std::vector<real64> r;
        // Clamped to 65535; when absent, the value from the reset profile stays.
        if (t.Uints(t.Shared(CalibrationIlluminant1), v, 1)) fProfile.fCalibrationIlluminant1 = (uint32)std::min<uint64>(v[0], 65535);
        if (t.Uints(t.Shared(CalibrationIlluminant2), v, 1)) fProfile.fCalibrationIlluminant2 = (uint32)std::min<uint64>(v[0], 65535);
        // The tone curve is a list of pairs, so an odd count is ignored; the cap is 65536 values.
        if (t.Reals(t.Shared(ProfileToneCurve), r, 1u << 16) && r.size() % 2 == 0)
            fProfile.fToneCurve.assign(r.begin(), r.end());
        std::vector<std::pair<int32, int32>> sr;
        if (const tiff::Entry* e = t.Shared(BaselineExposureOffset); e && c.SRationals(stream, *e, sr, 1) && !sr.empty())
            fProfile.fBaselineExposureOffset = dng_srational(sr[0].first, sr[0].second);
        fBaselineExposure = dng_srational(0, 1);
        // Defaults to 0/1, and a zero denominator keeps that default.
        if (const tiff::Entry* e = t.Shared(tiff_tag::BaselineExposure); e && c.SRationals(stream, *e, sr, 1) && !sr.empty() && sr[0].second != 0)
            fBaselineExposure = dng_srational(sr[0].first, sr[0].second);
    }
    // These profile tags are not interpreted here; each that passes through is kept unchanged in
    // fOtherTags.
    for (uint16 tag : {ProfileHueSatMapDims, ProfileHueSatMapData1, ProfileHueSatMapData2, ProfileHueSatMapData3,
                       ProfileLookTableDims, ProfileLookTableData, ProfileHueSatMapEncoding, ProfileLookTableEncoding,
                       ProfileEmbedPolicy, ProfileCopyright, ProfileCalibrationSignature, DefaultBlackRender,
                       CalibrationIlluminant3, ColorMatrix3, CameraCalibration3, ForwardMatrix3, ReductionMatrix3,
                       IlluminantData1, IlluminantData2, IlluminantData3, CameraCalibrationSignature,
                       AsShotProfileName}) {
        dng_tiff_entry te;
        if (const tiff::Entry* e = t.Shared(tag); e && c.PassThrough(stream, *e, te)) fProfile.fOtherTags.push_back(std::move(te));
    }
    // Each needs exactly n positive values, otherwise it stays empty.
    fAnalogBalance = ReadVector(t, AnalogBalance, n);
    fCameraNeutral = ReadVector(t, AsShotNeutral, n);
    {
        std::vector<real64> r;
        fCameraWhiteXY = dng_xy_coord();
        // Set only when exactly two values are present.
        if (t.Reals(t.Shared(AsShotWhiteXY), r, 2) && r.size() == 2) fCameraWhiteXY = dng_xy_coord(r[0], r[1]);
    }
}

// Metadata: EXIF, GPS, XMP and orientation.
void dng_negative::ParseMetadata(const dng_negative_tags& t, const dng_info& info)
{
    const tiff::Container& c = t.c;
    dng_stream& stream = t.s;
    // The EXIF data is copied from info as parsed.
    fMetadata.GetExif() = info.fExif;
    fGPSEntries.clear();
    // GPS entries are passed through one by one; any that fail are left out.
    if (info.fHasGPS)
        for (const tiff::Entry& e : info.fGPSDirectory.entries) {
            dng_tiff_entry te;
            if (c.PassThrough(stream, e, te)) fGPSEntries.push_back(std::move(te));
        }
    {
        std::vector<uint8> x;
        if (t.Bytes(t.Shared(XMP), x)) {
            while (!x.empty() && x.back() == 0) x.pop_back();
            // A damaged packet is left behind: written into the output it would make that
            // file's metadata unreadable, and the properties the output must not carry could
            // not be taken out of it.
            dng_xmp packet;
            // Trailing NUL bytes were stripped before the packet is parsed.
            packet.SetPacket(std::string(x.begin(), x.end()));
            if (packet.Parses()) fMetadata.GetXMP() = std::move(packet);
        }
    }
    std::vector<uint64> o;
    // Read from IFD0 only; a value outside 1..8, or none, gives 1.
    fMetadata.SetBaseOrientation(t.Uints(t.ifd0.Find(Orientation), o, 1) && o[0] >= 1 && o[0] <= 8 ? (uint32)o[0] : 1u);
}

void dng_negative::Parse(dng_host&, dng_stream& stream, dng_info& info)
{
    const dng_ifd* mainIFD = info.MainIFD();
    // An invalid file throws, with the reason info gives.
    if (!info.IsValidDNG() || !mainIFD) ThrowReadFile(info.InvalidReason().c_str());
    const dng_ifd& ifd0 = info.IFD(0);
    const tiff::Container& c = info.Container();
    // t holds references to stream and directories, valid only for this call.
    const dng_negative_tags t{stream, c, mainIFD->fDirectory, ifd0.fDirectory};
    const dng_ifd& m = *mainIFD;

    fDNGVersion = info.fDNGVersion;
    fDNGBackwardVersion = info.fDNGBackwardVersion;
    // Set before ParseMosaic, which branches on it.
    fLinearRaw = m.fPhotometricInterpretation == piLinearRaw;
    fFloatingPoint = m.IsFloat();

    // The order matters: ParseMosaic sets fColorChannels, which ParseColour needs, and
    // ParseIdentity adds info's EXIF maker note to the private data.
    ParseIdentity(t, info.fExif);
    ParseMosaic(t, m.fSamplesPerPixel);
    ParseLevels(t, m);
    ParseCrops(t);
    ParseHints(t);
    ParseColour(t);
    ParseMetadata(t, info);
}

void dng_negative::PostParse(dng_host&, dng_stream&, dng_info& info)
{
    const dng_ifd* m = info.MainIFD();
    if (!m) ThrowReadFile(info.InvalidReason().c_str());
    // The default crop is relative to the active area; a missing size covers all of it.
    const dng_rect active = fActiveArea.IsEmpty() ? dng_rect(m->fImageLength, m->fImageWidth) : fActiveArea;
    // A missing or zero crop size covers the whole area: a 4000-wide, 3000-high area gives 4000/1
    // by 3000/1.
    if (fCropSizeH.d == 0 || fCropSizeV.d == 0 || fCropSizeH.n == 0 || fCropSizeV.n == 0)
        SetDefaultCropSize(dng_urational(active.W(), 1), dng_urational(active.H(), 1));
    // The origin becomes 0,0 only when a denominator is zero.
    if (fCropOriginH.d == 0 || fCropOriginV.d == 0) SetDefaultCropOrigin(dng_urational(0, 1), dng_urational(0, 1));
    // A noise profile that does not suit the channel count is dropped.
    if (fNoiseProfile.NumFunctions() != 0 && !fNoiseProfile.IsValidForNegative(fColorChannels))
        fNoiseProfile = dng_noise_profile();
    // The final size must be worked out again after these changes.
    fFinalSizeValid = false;
}

void dng_negative::ReadStage1Image(dng_host& host, dng_stream& stream, dng_info& info)
{
    const dng_ifd* m = info.MainIFD();
    if (!m) ThrowReadFile(info.InvalidReason().c_str());
    const uint32 pixelType = m->PixelType();
    // 32-bit integer samples are refused.
    if (pixelType == ttLong) ThrowUnsupportedDNG("Integer samples of more than 16 bits");
    // Bytes per sample: 4 for float, 2 for 16-bit, and 1 otherwise.
    uint32 size = pixelType == ttFloat ? 4 : (pixelType == ttShort ? 2 : 1);
    // The stored data size is checked before any image is allocated.
    m->CheckImageSize(stream, size);
    // The stage-1 image covers the whole stored image with all its samples; the active area is
    // applied later.
    AutoPtr<dng_image> image(host.Make_dng_image(dng_rect(m->fImageLength, m->fImageWidth), m->fSamplesPerPixel, pixelType));
    m->ReadImage(host, stream, *image);
    // Ownership passes from the AutoPtr to fStage1.
    fStage1.Reset(image.Release());
}

bool dng_negative::ReadStage2Image(dng_host& host, dng_stream& stream, dng_info& info)
{
    const dng_ifd* m = info.MainIFD();
    if (!m) ThrowReadFile(info.InvalidReason().c_str());
    const uint32 pixelType = m->PixelType();
    if (pixelType == ttLong) ThrowUnsupportedDNG("Integer samples of more than 16 bits");
    const dng_rect stored(m->fImageLength, m->fImageWidth);
    // False means the tables cannot be used, so the caller must read stage 1 and build stage 2
    // from it.
    if (!Stage2ByTables(stored, m->fSamplesPerPixel, pixelType)) return false;
    // Stage2ByTables accepts only 16-bit samples, hence 2 bytes per sample.
    m->CheckImageSize(stream, 2);
    dng_rect active;
    dng_sample_tables tables;
    // PlanStage2 fills the per-site tables, and ReadImage applies them while decoding, so no
    // stage-1 image is ever held.
    AutoPtr<dng_image> image = PlanStage2(host, stored, m->fSamplesPerPixel, pixelType, active, &tables);
    m->ReadImage(host, stream, *image, tables);
    // The tables map each site's white level to 65535.
    SetWhiteLevel(65535);
    // Any stage-1 image is dropped, since stage 2 was read directly.
    fStage1.Reset();
    fStage2.Reset(image.Release());
    return true;
}
