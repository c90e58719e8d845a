/*
 * Reads a TIFF's directories into dng_ifd records and decides whether the file is a usable DNG.
 * Parse resets all state, opens the container and walks IFD0's chain with WalkIFD. WalkIFD reads
 * each directory's image tags through ReadImageTags, recurses into SubIFDs and keeps the first
 * Exif and GPS directories it finds; Parse then fills exposure gaps from IFD0. PostParse must come
 * next: it picks the main raw and enhanced directories, defaults the backward version and stores
 * the first reason the file fails, which IsValidDNG reads.
 */
#include "sdk/dng/info.h"

#include <algorithm>

#include "sdk/host/host.h"
#include "sdk/io/stream.h"
#include "sdk/tiff/tags.h"

namespace {

// These limits allow 262144 pixels a side, 16 planes, SubIFD nesting 4 deep and 512 directories in
// all.
constexpr uint32 kMaxSide = 1u << 18;
constexpr uint32 kMaxPlanes = 16;
constexpr uint32 kMaxDepth = 4;
constexpr uint32 kMaxIFDs = 512;
// Larger maker notes (some hold whole preview images) are dropped rather than copied.
constexpr uint64 kMaxMakerNoteBytes = 1u << 24;
// Tiles come in steps of 16 pixels; writers also use a fixed tile size whatever the image
// (256 x 256 is common), so a tile up to this side is accepted for any image.
constexpr uint32 kTileGrid = 16;
// Example: an image side of 1000 rounds to 1008, which is below 1024, so tiles up to 1024 pass; a
// side of 5000 allows tiles up to 5008.
constexpr uint32 kFixedTileAllowance = 1024;

// Saturates, so an oversized tag value becomes 0xFFFFFFFF, which the size limits in IsConsistent
// then reject.
uint32 Clamp32(uint64 v) { return v > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32)v; }

// The sum is taken in 64 bits so that a near 2^32 does not wrap; 1000 over 256 gives 4, and a zero
// divisor gives 0.
uint32 CeilDiv(uint32 a, uint32 b) { return b ? (uint32)(((uint64)a + b - 1) / b) : 0; }

// The largest tile side an image side can need: the side rounded up to the tile grid, or the
// common fixed tile size.
uint64 MaxTileSide(uint32 imageSide)
{
    const uint64 grid = ((uint64)imageSide + kTileGrid - 1) / kTileGrid * kTileGrid;
    return grid > kFixedTileAllowance ? grid : kFixedTileAllowance;
}

} // namespace

// SampleFormat 3 gives float whatever the width. Otherwise 12 bits give ttShort and 24 bits give
// ttLong.
uint32 dng_ifd::PixelType() const
{
    if (fSampleFormat[0] == 3) return ttFloat;
    const uint32 bits = fBitsPerSample[0];
    if (bits <= 8) return ttByte;
    if (bits <= 16) return ttShort;
    return ttLong;
}

uint32 dng_ifd::TilesAcross() const { return CeilDiv(fImageWidth, fTileWidth); }
uint32 dng_ifd::TilesDown() const { return CeilDiv(fImageLength, fTileLength); }

uint64 dng_ifd::ExpectedTileCount() const
{
    // Returns 0 for a missing tile size; IsConsistent refuses that case before it compares counts.
    if (fTileWidth == 0 || fTileLength == 0) return 0;
    const uint64 perPlane = (uint64)TilesAcross() * TilesDown();
    return fPlanarConfiguration == 2 ? perPlane * fSamplesPerPixel : perPlane;
}

bool dng_ifd::IsConsistent(std::string* why) const
{
    auto fail = [&](const char* text) {
        if (why) *why = text;
        return false;
    };
    if (fImageWidth == 0 || fImageLength == 0) return fail("Image has no size");
    if (fImageWidth > kMaxSide || fImageLength > kMaxSide) return fail("Image size is too large");
    if (fSamplesPerPixel == 0 || fSamplesPerPixel > kMaxPlanes) return fail("Bad SamplesPerPixel");
    if (fPlanarConfiguration != 1 && fPlanarConfiguration != 2) return fail("Bad PlanarConfiguration");
    // Only four entries are stored per directory, so only the first four samples are compared.
    const uint32 n = std::min<uint32>(fSamplesPerPixel, 4);
    for (uint32 i = 1; i < n; ++i)
        if (fBitsPerSample[i] != fBitsPerSample[0] || fSampleFormat[i] != fSampleFormat[0])
            return fail("Samples of one pixel differ in size or format");
    const uint32 bits = fBitsPerSample[0];
    // SampleFormat 3 is floating point, and 1 and 2 are integer formats, each with its own set of
    // widths.
    if (fSampleFormat[0] == 3) {
        if (bits != 16 && bits != 24 && bits != 32) return fail("Bad BitsPerSample for floating point");
    } else if (fSampleFormat[0] == 1 || fSampleFormat[0] == 2) {
        if (bits < 1 || bits > 32) return fail("Bad BitsPerSample");
    } else {
        return fail("Bad SampleFormat");
    }
    if (fTileWidth == 0 || fTileLength == 0) return fail(fUsesTiles ? "Bad tile size" : "Bad RowsPerStrip");
    if (fUsesTiles && (fTileWidth > kMaxSide || fTileLength > kMaxSide)) return fail("Bad tile size");
    // Every tile is decoded whole: a tile far larger than its image would only cost memory.
    if (fUsesTiles && (fTileWidth > MaxTileSide(fImageWidth) || fTileLength > MaxTileSide(fImageLength)))
        return fail("Tiles are larger than the image needs");
    if (fTileOffsets.empty()) return fail(fUsesTiles ? "Missing TileOffsets" : "Missing StripOffsets");
    if (fTileOffsets.size() != fTileByteCounts.size())
        return fail(fUsesTiles ? "TileOffsets and TileByteCounts differ in count"
                               : "StripOffsets and StripByteCounts differ in count");
    // Example: 1000 rows with RowsPerStrip 300 need 4 strips.
    if (fTileOffsets.size() != ExpectedTileCount())
        return fail(fUsesTiles ? "Tile count does not match the image size" : "Strip count does not match the image size");
    // A factor must be at least 1 and no larger than its image side.
    if (fRowInterleaveFactor == 0 || fRowInterleaveFactor > fImageLength || fColumnInterleaveFactor == 0 ||
        fColumnInterleaveFactor > fImageWidth)
        return fail("Bad interleave factor");
    return true;
}

void dng_info::ReadImageTags(dng_stream& s, dng_ifd& ifd)
{
    using namespace tiff_tag;
    const tiff::Directory& d = ifd.fDirectory;
    const tiff::Container& c = fContainer;
    ifd.fBigEndian = c.BigEndian();
    ifd.fNewSubFileType = Clamp32(c.Uint(s, d, NewSubFileType, 0));
    ifd.fImageWidth = Clamp32(c.Uint(s, d, ImageWidth, 0));
    ifd.fImageLength = Clamp32(c.Uint(s, d, ImageLength, 0));
    ifd.fSamplesPerPixel = Clamp32(c.Uint(s, d, SamplesPerPixel, 1));
    ifd.fCompression = Clamp32(c.Uint(s, d, Compression, 1));
    // A missing tag becomes 0xFFFFFFFF, which is neither CFA nor LinearRaw, so that directory is
    // never chosen as the main image.
    ifd.fPhotometricInterpretation = Clamp32(c.Uint(s, d, PhotometricInterpretation, 0xFFFFFFFFu));
    ifd.fPlanarConfiguration = Clamp32(c.Uint(s, d, PlanarConfiguration, 1));
    ifd.fPredictor = Clamp32(c.Uint(s, d, Predictor, 1));
    ifd.fOrientation = Clamp32(c.Uint(s, d, Orientation, 1));
    ifd.fRowInterleaveFactor = Clamp32(c.Uint(s, d, RowInterleaveFactor, 1));
    ifd.fColumnInterleaveFactor = Clamp32(c.Uint(s, d, ColumnInterleaveFactor, 1));

    std::vector<uint64> v;
    // Defaults of 1 bit and unsigned format apply when the tags are missing.
    for (uint32 i = 0; i < 4; ++i) {
        ifd.fBitsPerSample[i] = 1;
        ifd.fSampleFormat[i] = 1;
    }
    // A list shorter than four repeats its last value, so [16] gives 16 for every sample; at most
    // 64 values are read.
    if (const tiff::Entry* e = d.Find(BitsPerSample); e && c.Uints(s, *e, v, 64) && !v.empty())
        for (uint32 i = 0; i < 4; ++i) ifd.fBitsPerSample[i] = Clamp32(v[std::min<size_t>(i, v.size() - 1)]);
    if (const tiff::Entry* e = d.Find(SampleFormat); e && c.Uints(s, *e, v, 64) && !v.empty())
        for (uint32 i = 0; i < 4; ++i) ifd.fSampleFormat[i] = Clamp32(v[std::min<size_t>(i, v.size() - 1)]);

    const tiff::Entry* to = d.Find(TileOffsets);
    const tiff::Entry* tb = d.Find(TileByteCounts);
    // Any one tile tag makes the directory tiled; otherwise strips are read as tiles as wide as
    // the image.
    ifd.fUsesTiles = to != nullptr || tb != nullptr || d.Find(TileWidth) != nullptr;
    constexpr uint64 kMaxTiles = 1u << 24;
    if (ifd.fUsesTiles) {
        ifd.fTileWidth = Clamp32(c.Uint(s, d, TileWidth, 0));
        ifd.fTileLength = Clamp32(c.Uint(s, d, TileLength, 0));
    } else {
        to = d.Find(StripOffsets);
        tb = d.Find(StripByteCounts);
        ifd.fTileWidth = ifd.fImageWidth;
        const uint64 rps = c.Uint(s, d, RowsPerStrip, 0xFFFFFFFFu);
        // A missing RowsPerStrip defaults to 0xFFFFFFFF and is cut to the image length, which
        // gives a single strip.
        ifd.fTileLength = (uint32)std::min<uint64>(rps, ifd.fImageLength);
    }
    // At most 2^24 offsets and byte counts are read.
    if (to) c.Uints(s, *to, ifd.fTileOffsets, kMaxTiles);
    if (tb) c.Uints(s, *tb, ifd.fTileByteCounts, kMaxTiles);
    if (const tiff::Entry* e = d.Find(JPEGTables)) c.Bytes(s, *e, ifd.fJPEGTables, 1u << 20);
}

// Each directory read becomes one dng_ifd in fIFD, in the order the walk reaches it. The
// 512-directory cap also ends a chain whose next offsets lead back to a directory already read.
void dng_info::WalkIFD(dng_stream& s, uint64 offset, uint32 depth)
{
    // The IFD0 chain is walked iteratively; SubIFDs recurse with a depth limit.
    while (offset != 0 && fIFD.size() < kMaxIFDs) {
        tiff::Directory dir;
        if (!fContainer.ReadDirectory(s, offset, dir)) return;
        AutoPtr<dng_ifd> ifd(new dng_ifd());
        ifd->fDepth = depth;
        ifd->fDirectory = dir;
        ReadImageTags(s, *ifd);
        // Parse clears fIFD first, so the first directory pushed is IFD0.
        const bool isIFD0 = fIFD.empty();
        fIFD.push_back(std::move(ifd));

        if (isIFD0) {
            std::vector<uint64> ver;
            // Versions are read only from IFD0 and only when the tag holds exactly four BYTE
            // values.
            if (const tiff::Entry* e = dir.Find(tiff_tag::DNGVersion); e && e->type == ttTagByte && e->count == 4 &&
                fContainer.Uints(s, *e, ver))
                fDNGVersion = DNGVersion((uint8)ver[0], (uint8)ver[1], (uint8)ver[2], (uint8)ver[3]);
            if (const tiff::Entry* e = dir.Find(tiff_tag::DNGBackwardVersion);
                e && e->type == ttTagByte && e->count == 4 && fContainer.Uints(s, *e, ver))
                fDNGBackwardVersion = DNGVersion((uint8)ver[0], (uint8)ver[1], (uint8)ver[2], (uint8)ver[3]);
        }
        // The first directory with a readable Exif pointer wins; later pointers are ignored.
        if (!fHasExif) {
            const uint64 exif = fContainer.Uint(s, dir, tiff_tag::ExifIFD, 0);
            if (exif && fContainer.ReadDirectory(s, exif, fExifDirectory)) {
                fHasExif = true;
                ParseExif(s, fContainer, fExifDirectory, fExif);
            }
        }
        if (!fHasGPS) {
            const uint64 gps = fContainer.Uint(s, dir, tiff_tag::GPSIFD, 0);
            if (gps && fContainer.ReadDirectory(s, gps, fGPSDirectory)) fHasGPS = true;
        }
        if (depth < kMaxDepth) {
            std::vector<uint64> subs;
            if (const tiff::Entry* e = dir.Find(tiff_tag::SubIFDs); e && fContainer.Uints(s, *e, subs, 64))
                for (uint64 sub : subs) WalkIFD(s, sub, depth + 1);
        }
        if (depth > 0) return; // SubIFDs have no chain of their own
        offset = dir.nextOffset;
    }
}

void dng_info::Parse(dng_host&, dng_stream& stream)
{
    fIFD.clear();
    // Everything is reset, so parsing again never keeps state from an earlier stream.
    fMainIndex = fEnhancedIndex = -1;
    fDNGVersion = fDNGBackwardVersion = 0;
    fHasExif = fHasGPS = false;
    fExif = dng_exif();
    fIsTIFF = fContainer.Open(stream);
    if (!fIsTIFF) return;
    WalkIFD(stream, fContainer.FirstIFD(), 0);
    // Fills exposure values that Exif left missing or zero with IFD0's copies.
    if (!fIFD.empty()) ReadIFD0Exposure(stream, fContainer, fIFD[0]->fDirectory, fExif);
}

void dng_info::PostParse(dng_host&)
{
    fMainIndex = fEnhancedIndex = -1;
    for (size_t i = 0; i < fIFD.size(); ++i) {
        const dng_ifd& ifd = *fIFD[i];
        // The first directory typed as the main image whose photometric interpretation is CFA or
        // LinearRaw becomes the main one; the enhanced image is likewise the first of its type.
        if (fMainIndex < 0 && ifd.fNewSubFileType == sfMainImage &&
            (ifd.fPhotometricInterpretation == piCFA || ifd.fPhotometricInterpretation == piLinearRaw))
            fMainIndex = (int32)i;
        if (fEnhancedIndex < 0 && ifd.fNewSubFileType == sfEnhancedImage) fEnhancedIndex = (int32)i;
    }
    // A DNG without a backward version is treated as readable by 1.0.0.0.
    if (fDNGVersion != 0 && fDNGBackwardVersion == 0) fDNGBackwardVersion = DNGVersion(1, 0, 0, 0);

    fInvalidReason.clear();
    std::string why;
    // The tests run in order and only the first failure is recorded. A version of zero, or one
    // whose highest byte is zero, counts as missing.
    if (!fIsTIFF) fInvalidReason = "Not a TIFF file";
    else if (fIFD.empty()) fInvalidReason = "No image directory";
    else if (fDNGVersion == 0 || (fDNGVersion >> 24) == 0) fInvalidReason = "No DNGVersion";
    else if (fDNGBackwardVersion > DNGVersion(1, 7, 1, 0)) fInvalidReason = "DNGBackwardVersion is newer than 1.7.1.0";
    else if (fMainIndex < 0) fInvalidReason = "No main raw image";
    else if (!MainIFD()->IsConsistent(&why)) fInvalidReason = why;
}

// Valid only when PostParse found a TIFF, a main image and no reason to refuse.
bool dng_info::IsValidDNG() const { return fIsTIFF && fInvalidReason.empty() && fMainIndex >= 0; }

// Starts from an empty dng_exif and reads the known tags into their fields. Each other tag that
// PassThrough accepts is kept, and the kept tags are finally sorted by number.
void ParseExif(dng_stream& s, const tiff::Container& c, const tiff::Directory& d, dng_exif& exif)
{
    using namespace tiff_tag;
    exif = dng_exif();
    std::vector<std::pair<uint32, uint32>> ur;
    std::vector<std::pair<int32, int32>> sr;
    std::vector<uint64> u;
    for (const tiff::Entry& e : d.entries) {
        switch (e.tag) {
        case ExposureTime:
            if (c.URationals(s, e, ur, 1) && !ur.empty()) exif.fExposureTime = dng_urational(ur[0].first, ur[0].second);
            continue;
        case FNumber:
            if (c.URationals(s, e, ur, 1) && !ur.empty()) exif.fFNumber = dng_urational(ur[0].first, ur[0].second);
            continue;
        case ApertureValue:
            if (c.URationals(s, e, ur, 1) && !ur.empty()) exif.fApertureValue = dng_urational(ur[0].first, ur[0].second);
            continue;
        case ShutterSpeedValue:
            if (c.SRationals(s, e, sr, 1) && !sr.empty()) exif.fShutterSpeedValue = dng_srational(sr[0].first, sr[0].second);
            continue;
        case ExposureBiasValue:
            if (c.SRationals(s, e, sr, 1) && !sr.empty()) exif.fExposureBiasValue = dng_srational(sr[0].first, sr[0].second);
            continue;
        case ISOSpeedRatings:
            if (c.Uints(s, e, u, 3))
                for (size_t i = 0; i < u.size(); ++i) exif.fISOSpeedRatings[i] = (uint32)std::min<uint64>(u[i], 0xFFFFFFFFu);
            continue;
        case SensitivityType:
            if (c.Uints(s, e, u, 1) && !u.empty()) exif.fSensitivityType = (uint32)u[0];
            continue;
        case StandardOutputSensitivity:
            if (c.Uints(s, e, u, 1) && !u.empty()) exif.fStandardOutputSensitivity = (uint32)u[0];
            continue;
        case RecommendedExposureIndex:
            if (c.Uints(s, e, u, 1) && !u.empty()) exif.fRecommendedExposureIndex = (uint32)u[0];
            continue;
        case tiff_tag::ISOSpeed:
            if (c.Uints(s, e, u, 1) && !u.empty()) exif.fISOSpeed = (uint32)u[0];
            continue;
        case DateTimeOriginal:
            exif.fDateTimeOriginal.Set(c.Text(s, e).c_str());
            continue;
        case MakerNote:
            // When Bytes refuses the note, including one larger than 16 MiB, the note is left
            // empty.
            if (c.Bytes(s, e, exif.fMakerNote, kMaxMakerNoteBytes)) {
                exif.fMakerNoteOffset = e.dataOffset;
                exif.fMakerNoteBigEndian = c.BigEndian();
            } else {
                exif.fMakerNote.clear();
            }
            continue;
        case InteroperabilityIFD:
            continue; // offsets into the original file: meaningless elsewhere
        default:
            break;
        }
        dng_tiff_entry t;
        if (c.PassThrough(s, e, t)) exif.fOtherEntries.push_back(std::move(t));
    }
    // Sorted by tag so the kept entries come out in ascending tag order, whatever order the
    // directory held them in.
    std::sort(exif.fOtherEntries.begin(), exif.fOtherEntries.end(),
              [](const dng_tiff_entry& a, const dng_tiff_entry& b) { return a.tag < b.tag; });
}

// Each value is taken from IFD0 only when Exif left it at zero, and a present IFD0 tag never
// replaces a nonzero Exif value.
void ReadIFD0Exposure(dng_stream& s, const tiff::Container& c, const tiff::Directory& ifd0, dng_exif& exif)
{
    using namespace tiff_tag;
    std::vector<std::pair<uint32, uint32>> ur;
    std::vector<uint64> u;
    // A zero is what writers store for a value they do not know.
    const tiff::Entry* e = ifd0.Find(ExposureTime);
    if ((exif.fExposureTime.d == 0 || exif.fExposureTime.n == 0) && e && c.URationals(s, *e, ur, 1) && !ur.empty())
        exif.fExposureTime = dng_urational(ur[0].first, ur[0].second);
    e = ifd0.Find(FNumber);
    if ((exif.fFNumber.d == 0 || exif.fFNumber.n == 0) && e && c.URationals(s, *e, ur, 1) && !ur.empty())
        exif.fFNumber = dng_urational(ur[0].first, ur[0].second);
    e = ifd0.Find(ISOSpeedRatings);
    if (exif.fISOSpeedRatings[0] == 0 && e && c.Uints(s, *e, u, 3) && !u.empty())
        for (size_t i = 0; i < u.size(); ++i) exif.fISOSpeedRatings[i] = (uint32)std::min<uint64>(u[i], 0xFFFFFFFFu);
}
